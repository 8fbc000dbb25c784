"""Writes gateway message frames as raw bytes, independently of the code under test.

framewriter.py PATH [--announce] [--delay SECONDS] FRAME...
  FRAME: KIND,SECOND,LENGTH,TEXT  (LENGTH "-" means the text's length; TEXT may be empty)
         or cut:N                  (only the first N bytes of the next frame are written)
The frames go to PATH (a file or a named pipe) in order. With --announce the script prints
"OPEN" once PATH is open; with --delay it waits that long before writing.
"""
import struct
import sys
import time

args = sys.argv[1:]
path = args.pop(0)
announce = False
delay = 0.0
while args and args[0].startswith("--"):
    option = args.pop(0)
    if option == "--announce":
        announce = True
    elif option == "--delay":
        delay = float(args.pop(0))

with open(path, "wb", buffering=0) as out:
    if announce:
        print("OPEN", flush=True)
    if delay:
        time.sleep(delay)
    cut = None
    for frame in args:
        if frame.startswith("cut:"):
            cut = int(frame[4:])
            continue
        kind, second, length, text = frame.split(",", 3)
        payload = text.encode("latin-1")
        n = len(payload) if length == "-" else int(length, 0)
        data = bytes([int(kind), int(second), 0, 0]) + struct.pack(">i", n) + payload
        if cut is not None:
            data = data[:cut]
            cut = None
        out.write(data)
