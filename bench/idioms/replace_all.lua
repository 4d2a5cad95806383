-- Replacing every match in a 2 MB text: "a" by "bb" in 200,000 ten-letter runs, 60 times.
local s = string.rep("abcdefghij", 200000)
local r
for _ = 1, 60 do
  r = string.gsub(s, "a", "bb")
end
print(#r)
