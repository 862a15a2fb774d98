# Run on Debian's image and on the rebuilt one: the sessions differ only in lines about our
# protocols, which this one asks for.
map -r
dh -p 6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
reset -s
