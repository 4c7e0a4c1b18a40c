; profile store, rewritten by the program
[Settings]
Name=s:Anna \x3d B\\
Count=i:-12
List=m:a,b\x2c c,,
Blob=b:00ff10

[Other]
# comment
broken line
x=q:1
