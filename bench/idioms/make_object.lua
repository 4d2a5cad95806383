-- Small tables of two fields: 1,000,000 tables; one field summed.
local n = 0
for _ = 1, 1000000 do
  local o = {a = 1, b = 2}
  n = n + o.b
end
print(n)
