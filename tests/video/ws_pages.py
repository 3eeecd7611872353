#!/usr/bin/python3
"""Video pages for the tests: opens --count WebSocket connections to 127.0.0.1:--port one after
another and prints one line per event, flushed:
  open I | refused I WHY | msg I TEXT | closed I CODE
The first --silent pages never read (a queue of one message, then the socket backs up).
Ends when stdin closes or after --seconds."""
import argparse
import asyncio
import sys

import websockets


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def page(i, args, opened):
    kwargs = dict(ping_interval=None, open_timeout=args.timeout, close_timeout=2,
                  compression=None, max_size=2 ** 20)
    if args.origin:
        kwargs["origin"] = args.origin
    if i < args.silent:
        kwargs["max_queue"] = 1
    try:
        ws = await websockets.connect(f"ws://127.0.0.1:{args.port}/{args.path}", **kwargs)
    except websockets.exceptions.InvalidStatusCode as e:
        out(f"refused {i} {e.status_code}")
        opened.set_result(False)
        return
    except Exception as e:  # refused, reset, closed during the handshake, time-out
        out(f"refused {i} {type(e).__name__}")
        opened.set_result(False)
        return
    out(f"open {i}")
    opened.set_result(True)
    if i < args.silent:
        await ws.wait_closed()
        out(f"closed {i} {ws.close_code}")
        return
    try:
        async for message in ws:
            out(f"msg {i} {message}")
        out(f"closed {i} {ws.close_code}")
    except websockets.exceptions.ConnectionClosed as e:
        out(f"closed {i} {e.code}")


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--origin", default="")
    p.add_argument("--path", default="")
    p.add_argument("--count", type=int, default=1)
    p.add_argument("--silent", type=int, default=0)
    p.add_argument("--timeout", type=float, default=10.0)
    p.add_argument("--seconds", type=float, default=60.0)
    args = p.parse_args()

    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096):
            loop.remove_reader(sys.stdin.fileno())
            if not stdin_closed.done():
                stdin_closed.set_result(True)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    tasks = []
    for i in range(args.count):
        opened = loop.create_future()
        tasks.append(asyncio.ensure_future(page(i, args, opened)))
        await opened
    out("ready")
    done = asyncio.ensure_future(asyncio.wait(tasks))
    await asyncio.wait([stdin_closed, done], timeout=args.seconds, return_when=asyncio.FIRST_COMPLETED)
    for t in tasks:
        t.cancel()
    out("end")


asyncio.run(main())
