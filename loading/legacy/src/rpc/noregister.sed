# C++17 has no "register": the generated code drops it.
s/\bregister //g
