-- Sorting with a comparison function: 150,000 pseudo-random integers in descending order.
local x = 42
local b = {}
for i = 1, 150000 do
  x = x * 16807 % 2147483647
  b[i] = x % 1000000
end
table.sort(b, function(a, c) return a > c end)
print(b[1] .. " " .. b[75001] .. " " .. b[150000])
