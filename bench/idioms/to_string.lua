-- Integers turned into text: 1 to 3,000,000; the lengths of their texts summed.
local n = 0
for i = 1, 3000000 do
  n = n + #tostring(i)
end
print(n)
