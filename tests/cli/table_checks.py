"""What the command's table tests share: each check says one line, and the
failures are kept for the exit status and the summary."""
import sys

failures = []


def check(condition, message):
    print(("ok " if condition else "FAILED ") + message)
    if not condition:
        failures.append(message)
    return condition


def finish(name):
    """Prints how many checks failed and exits with 1 when any did."""
    print(f"{name}: {len(failures)} failed")
    sys.exit(1 if failures else 0)
