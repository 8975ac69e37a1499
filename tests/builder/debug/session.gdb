set pagination off
set confirm off
break Program.cs:11
run
print k
print *this
print this->y
up
print seed
print v2
print v5
print v6
print v7
print v8
print v9
print v10
print v11
print v12
print v13
print v14
print v16
print *v17
print v18
print arr
print p
whatis v1
whatis v2
whatis v3
whatis v4
whatis v5
whatis v6
whatis v7
whatis v8
whatis v9
whatis v10
whatis v11
whatis v12
whatis v13
whatis v14
whatis v16
whatis v17
whatis v18
whatis p
info frame
continue
