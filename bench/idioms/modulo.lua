-- The modulo operator in a counted loop: the sum of i % 7 for i from 1 to 5,000,000.
local s = 0
for i = 1, 5000000 do
  s = s + i % 7
end
print(s)
