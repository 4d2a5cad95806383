local n = 0
for _ = 1, 1000000 do
  for _ = 1, 10 do
    n = n + 1
    break
  end
end
print(n)
