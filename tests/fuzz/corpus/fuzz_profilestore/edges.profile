[S\x5d]
A=s:
z=i:2147483647
[s]
a=m:
