# Writes a 4 MiB file of a repeating 16-byte pattern to ${OUT}: a table member large enough to
# show that embedding does not go through a C array literal.
string(REPEAT "0123456789abcdef" 262144 contents)
file(WRITE ${OUT} "${contents}")
