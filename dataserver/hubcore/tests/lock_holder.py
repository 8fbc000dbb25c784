# Holds an exclusive record lock (fcntl.lockf) on the file named by its argument until it
# is ended; prints "LOCKED" once it holds it.
import fcntl
import os
import sys
import time

fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("LOCKED", flush=True)
while True:
    time.sleep(1)
