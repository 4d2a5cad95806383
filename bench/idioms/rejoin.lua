-- Texts joined from literals and numbers: "a" i "," j for 1,000 values of i by 1,000 of j; their length
-- summed.
local n = 0
for i = 1, 1000 do
  for j = 1, 1000 do
    n = n + #("a" .. i .. "," .. j)
  end
end
print(n)
