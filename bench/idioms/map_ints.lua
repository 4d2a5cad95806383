-- A table with integer keys as a cache of squares modulo 1009: 1,000 keys, asked 1,000,000 times, each
-- missing key put once; then the sum of the answers.
local squares, distinct = {}, 0
local n = 0
for i = 1, 1000000 do
  local k = i * 7 % 1000
  local v = squares[k]
  if not v then
    v = k * k % 1009
    squares[k] = v
    distinct = distinct + 1
  end
  n = n + v
end
print(distinct .. " " .. n)
