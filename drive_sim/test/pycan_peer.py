"""An independent bus peer: python-can on the hub's socketcand raw mode.

Sends 0x123 [01 02 03], then prints the first 0x321 frame it receives.
usage: pycan_peer.py PORT [CHANNEL]
"""
import sys
import time

import can

port = int(sys.argv[1])
channel = sys.argv[2] if len(sys.argv) > 2 else "can0"
bus = can.Bus(interface="socketcand", channel=channel, host="127.0.0.1", port=port)
print("joined", flush=True)
bus.send(can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False))
print("sent", flush=True)
deadline = time.time() + 10
try:
    while time.time() < deadline:
        message = bus.recv(0.2)
        if message is not None and message.arbitration_id == 0x321:
            print("received %03X %s" % (message.arbitration_id,
                                        " ".join("%02X" % b for b in message.data)), flush=True)
            break
finally:
    bus.shutdown()
