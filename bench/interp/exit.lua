local function f(x)
  if x > 0 then return end
  return 0
end
local n = 0
for i = 1, 1000000 do
  if f(i % 7) == 0 then n = n + 1 end
end
print(n)
