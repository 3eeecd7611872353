#!/usr/bin/python3
"""A JACK client for the standalone's check, in a process of its own so that nothing the test
does holds up its audio callback: plays one sine a side into two ports and records two others.

Usage: jack_probe.py <server> <left Hz> <right Hz> <amplitude> <seconds> <out.npz>
         --play A B --record C D

Prints "ready" once its ports are connected and it plays. Ends at "stop" on stdin (or its end)
or after <seconds>, and writes out.npz: "audio" (2 x frames, float32) and "blocks" (the
monotonic time of each recorded block's callback and its first frame).
"""
import sys
import threading
import time

import jack
import numpy as np

RATE = 48000


def main():
    server, left, right, amplitude, seconds, out = sys.argv[1:7]
    rest = sys.argv[7:]
    play = rest[rest.index("--play") + 1:rest.index("--play") + 3]
    record = rest[rest.index("--record") + 1:rest.index("--record") + 3]
    freqs = (float(left), float(right))
    amplitude = float(amplitude)
    frames = int(float(seconds) * RATE)

    client = jack.Client("probe", servername=server, no_start_server=True)
    outs = [client.outports.register(f"tone_{i + 1}") for i in range(2)]
    ins = [client.inports.register(f"rec_{i + 1}") for i in range(2)]
    audio = np.zeros((2, frames), dtype=np.float32)
    blocks = np.zeros((frames // 64 + 1, 2), dtype=np.float64)
    state = {"written": 0, "blocks": 0, "phase": [0.0, 0.0]}
    steps = [2 * np.pi * f / RATE for f in freqs]

    @client.set_process_callback
    def process(n):
        t = time.monotonic()
        for c, port in enumerate(outs):
            p = state["phase"][c]
            port.get_array()[:] = amplitude * np.sin(p + steps[c] * np.arange(n))
            state["phase"][c] = (p + steps[c] * n) % (2 * np.pi)
        w = state["written"]
        if w + n <= frames:
            for c, port in enumerate(ins):
                audio[c, w:w + n] = port.get_array()
            blocks[state["blocks"]] = (t, w)
            state["blocks"] += 1
            state["written"] = w + n

    client.activate()
    for i in range(2):
        client.connect(outs[i], play[i])
        client.connect(record[i], ins[i])
    print("ready", flush=True)

    done = threading.Event()

    def wait_stdin():
        for line in sys.stdin:
            if line.strip() == "stop":
                break
        done.set()

    threading.Thread(target=wait_stdin, daemon=True).start()
    done.wait(float(seconds))
    client.deactivate()
    client.close()
    np.savez(out, audio=audio[:, :state["written"]], blocks=blocks[:state["blocks"]])
    print("saved", flush=True)


if __name__ == "__main__":
    main()
