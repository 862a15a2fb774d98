# Run on Debian's image and on the rebuilt one: the sessions differ only in lines about our
# protocols, which this one asks for.
map -r
dh -p 91C23A31-393F-4AA7-A746-DD3E4F437FE0
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
reset -s
