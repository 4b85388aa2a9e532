"""Fails, naming them, when a library of the engine, the settings or the picture
layer defines a global name outside namespace vl_dren (or the C++ library's
own), so that a program linking them may define any name of its own.
Usage: namespaced_names.py NM LIBRARY...
"""
import re
import subprocess
import sys

# Itanium-mangled names of vl_dren, std or __gnu_cxx, with what may come before
# them: a function's local static (Z), a guard variable, a type's information
# or virtual table, and the qualifiers of a member function. The type
# information of a function type (which the undefined-behaviour sanitizer
# emits) names a type, and names beginning with two underscores are the
# compiler's own; neither is a definition of ours.
ours = re.compile(r"^(__|DW\.ref\.|_ZT[IS]F|_Z[ZGVTHWIS]*N?[KVR]*(7vl_dren|St|9__gnu_cxx))")

listing = subprocess.run([sys.argv[1], "-g", "--defined-only", *sys.argv[2:]], capture_output=True, text=True,
                         check=True).stdout
strays = sorted({line.split()[-1] for line in listing.splitlines() if len(line.split()) == 3} - {""})
strays = [name for name in strays if not ours.match(name)]
if strays:
    names = subprocess.run(["c++filt"], input="\n".join(strays), capture_output=True, text=True).stdout
    print("defined outside namespace vl_dren:\n" + names, file=sys.stderr)
    sys.exit(1)
