"""python -m vl_dren [options] INPUT OUTPUT: vl-dren itself.

The same program as the native vl-dren, compiled into the module: the same
options, defaults, messages, exit statuses and output bytes (see
python -m vl_dren --help). The package's vl-dren command runs this too.
"""

import os
import signal
import sys

from . import _native


def main(arguments=None):
    arguments = sys.argv[1:] if arguments is None else list(arguments)
    # vl-dren writes through the process's own streams, after whatever Python
    # has buffered.
    sys.stdout.flush()
    sys.stderr.flush()
    # Python ignores SIGPIPE; vl-dren, like other Unix tools, ends on a
    # closed pipe.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    return _native.run_command([b"vl-dren", *map(os.fsencode, arguments)])


if __name__ == "__main__":
    sys.exit(main())
