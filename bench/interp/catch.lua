local n = 0
local function throw_one() error(1, 0) end
for _ = 1, 1000000 do
  local _, value = pcall(throw_one)
  n = n + value
end
print(n)
