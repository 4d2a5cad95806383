local n = 0
local values = {1, 2, 3}
for _ = 1, 1000000 do
  for _, x in ipairs(values) do
    if x == 2 then goto continue end
    n = n + x
    ::continue::
  end
end
print(n)
