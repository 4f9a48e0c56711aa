"""The peer of bench/websocket_bench.cpp, on python3-websockets.

  ws_echo_bench.py serve
      an echo server on a free loopback port; prints "port N" once it listens and runs until
      it is killed or its standard input closes.
  ws_echo_bench.py client URL COUNT SIZE text|binary
      connects, then times COUNT round trips of one SIZE-byte message (the same message
      back each time, checked) and prints the seconds they took, connection set-up excluded.

Compression stays off on both ends (our client offers no extensions, so the server never
agrees to one), and neither end caps a message below 1 MiB.
"""

import asyncio
import sys
import time

import websockets


async def echo(ws, path=None):
    async for message in ws:
        await ws.send(message)


async def serve():
    async with websockets.serve(echo, "127.0.0.1", 0, compression=None, max_size=1 << 20) as srv:
        port = srv.sockets[0].getsockname()[1]
        print("port %d" % port, flush=True)
        loop = asyncio.get_running_loop()
        # The bench closes our standard input (or dies) when it is done with us.
        await loop.run_in_executor(None, sys.stdin.read)


async def client(url, count, size, kind):
    message = b"b" * size if kind == "binary" else "t" * size
    async with websockets.connect(url, compression=None, max_size=1 << 20) as ws:
        start = time.perf_counter()
        for _ in range(count):
            await ws.send(message)
            if await ws.recv() != message:
                raise SystemExit("ws_echo_bench: the echo differs")
        elapsed = time.perf_counter() - start
    print("%.9f" % elapsed, flush=True)


def main():
    if sys.argv[1:2] == ["serve"]:
        asyncio.run(serve())
    elif len(sys.argv) == 6 and sys.argv[1] == "client":
        asyncio.run(client(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
