local function f(x)
  if x > 0 then return x end
  return 0
end
local n = 0
for i = 1, 1000000 do
  n = n + f(i % 7)
end
print(n)
