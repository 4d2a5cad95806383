local function f(x)
  return x > 0 and x or 0
end
local n = 0
for i = 1, 1000000 do
  n = n + f(i % 7)
end
print(n)
