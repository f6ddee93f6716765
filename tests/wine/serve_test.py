#!/usr/bin/python3
"""The WebSocket server of nubrik.dll, from clients on this machine.

    serve_test.py HOST_EXE DLL [CASE...]

Runs nubrik_serve_host.exe under wine (inside scripts/with-wine) and talks to
the server from here: python3-websockets for ordinary clients, raw sockets
for the protocol's faults. Every wait has a generous deadline; nothing here
asserts a duration. Exits 0 when every case passed.
"""

import asyncio
import base64
import os
import socket
import struct
import sys
import tempfile
import time
import traceback

import websockets
import websockets.exceptions

DEADLINE = 20.0  # seconds for any one outcome
RFC_KEY = "dGhlIHNhbXBsZSBub25jZQ=="
RFC_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """nubrik_serve_host.exe: one command a line, one answer a line."""

    def __init__(self, exe, dll, directory):
        self.exe, self.dll, self.directory = exe, dll, directory
        self.process = None

    async def start(self):
        self.process = await asyncio.create_subprocess_exec(
            "wine", self.exe, self.dll, cwd=self.directory,
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)
        ready = await self.answer(60.0)
        check(ready == "ok ready", f"the host did not start: {ready!r}")

    async def answer(self, deadline=DEADLINE):
        line = await asyncio.wait_for(self.process.stdout.readline(), deadline)
        return line.decode("utf-8").rstrip("\r\n")

    async def run(self, command, deadline=DEADLINE):
        self.process.stdin.write((command + "\n").encode("utf-8"))
        await self.process.stdin.drain()
        line = await self.answer(deadline)
        check(line.startswith("ok"), f"{command!r} answered {line!r}")
        return line[3:]

    async def stop(self):
        if self.process is None:
            return
        if self.process.returncode is None:
            try:
                self.process.stdin.write(b"quit\n")
                await self.process.stdin.drain()
                await asyncio.wait_for(self.process.wait(), DEADLINE)
            except (asyncio.TimeoutError, ConnectionError):
                self.process.kill()  # this test's own child, by its handle
                await self.process.wait()
        self.process = None


# A handshake the server answered with another status than 101: websockets
# 10 (Debian 12) raises InvalidStatusCode, 13 and later (Debian 13)
# InvalidStatus, with the status in its response.
REJECTED = tuple(getattr(websockets.exceptions, name)
                 for name in ("InvalidStatus", "InvalidStatusCode")
                 if hasattr(websockets.exceptions, name))


def rejected_status(error):
    response = getattr(error, "response", None)
    return response.status_code if response is not None else error.status_code


async def connect(port, **options):
    """A websockets client, retried until the server listens."""
    give_up = time.monotonic() + DEADLINE
    while True:
        try:
            return await websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=DEADLINE,
                                            **options)
        except (OSError, asyncio.TimeoutError):
            if time.monotonic() > give_up:
                raise Failure(f"no server at 127.0.0.1:{port}")
            await asyncio.sleep(0.1)


async def refused(port):
    """True once nothing listens at the port any more."""
    give_up = time.monotonic() + DEADLINE
    while time.monotonic() < give_up:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            return True
        writer.close()
        await asyncio.sleep(0.1)
    return False


async def receive(client, deadline=DEADLINE):
    return await asyncio.wait_for(client.recv(), deadline)


async def raw_open(port):
    give_up = time.monotonic() + DEADLINE
    while True:
        try:
            return await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            if time.monotonic() > give_up:
                raise Failure(f"no server at 127.0.0.1:{port}")
            await asyncio.sleep(0.1)


def upgrade_request(key=RFC_KEY, extra=""):
    return ("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: " + key + "\r\n"
            "Sec-WebSocket-Version: 13\r\n" + extra + "\r\n").encode("ascii")


async def read_answer(reader):
    """The HTTP answer's head, up to its empty line."""
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), DEADLINE)
    return head.decode("latin-1")


async def read_to_end(reader):
    """Everything until the server closes; raises at the deadline."""
    data = b""
    while True:
        chunk = await asyncio.wait_for(reader.read(65536), DEADLINE)
        if not chunk:
            return data
        data += chunk


def client_frame(opcode, payload=b"", fin=True, masked=True, mask=b"\x11\x22\x33\x44"):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    bit = 0x80 if masked else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 65536:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if not masked:
        return head + payload
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


async def read_server_frame(reader):
    """(opcode, payload) of the next frame the server sends."""
    b0, b1 = await asyncio.wait_for(reader.readexactly(2), DEADLINE)
    check(b1 & 0x80 == 0, "a server frame is never masked")
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", await reader.readexactly(8))[0]
    return b0 & 0x0F, await asyncio.wait_for(reader.readexactly(n), DEADLINE)


async def raw_client(port):
    reader, writer = await raw_open(port)
    writer.write(upgrade_request())
    head = await read_answer(reader)
    check(head.startswith("HTTP/1.1 101"), f"upgrade answered {head!r}")
    return reader, writer


# ---- the cases; each gets a fresh host with a 50 ms interval ----

async def case_handshake_and_texts(host, port):
    """The RFC's sample key gives its accept value, no subprotocol or
    extension comes back although asked for, and each settled text reaches
    every client once, in order, as the clipboard has it."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    await host.run("interval 50")
    reader, writer = await raw_open(port)
    writer.write(upgrade_request(extra="Origin: https://reader.example\r\n"
                                 "Sec-WebSocket-Protocol: chat\r\n"
                                 "Sec-WebSocket-Extensions: permessage-deflate\r\n"))
    head = await read_answer(reader)
    check(head.startswith("HTTP/1.1 101 "), f"answer {head!r}")
    check(f"Sec-WebSocket-Accept: {RFC_ACCEPT}\r\n" in head, f"accept value in {head!r}")
    lower = head.lower()
    check("sec-websocket-protocol" not in lower and "sec-websocket-extensions" not in lower,
          f"no subprotocol or extension in {head!r}")
    clients = [await connect(port) for _ in range(3)]
    texts = ["「こんにちは」", "first line\u3000second", "emoji \U0001F600 and \u300Cquote\u300D",
             "plain ascii"]
    for text in texts:
        await host.run(f"text {text}")
        clip = await host.run("clip")
        for client in clients:
            got = await receive(client)
            check(got == clip.split(" ", 1)[1].replace("\\r", "\r").replace("\\n", "\n")
                  .replace("\\\\", "\\"), f"client got {got!r}, clipboard has {clip!r}")
        opcode, payload = await read_server_frame(reader)
        check(opcode == 1, f"a text frame, not opcode {opcode}")
    for client in clients:
        check(await client.ping() is not None, "ping sent")
    for client in clients:
        extra = asyncio.ensure_future(client.recv())
        await asyncio.sleep(0.5)
        check(not extra.done(), "no text arrives twice")
        extra.cancel()
        await client.close()
    writer.close()


async def case_bad_requests(host, port):
    """A request that is not a proper upgrade gets an HTTP error answer and
    is closed; the server serves on."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    table = [
        ("plain GET", b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "426"),
        ("POST", b"POST / HTTP/1.1\r\nHost: x\r\n\r\n", "405"),
        ("version 8", upgrade_request().replace(b"Version: 13", b"Version: 8"), "426"),
        ("no key", upgrade_request().replace(b"Sec-WebSocket-Key", b"X-Key"), "400"),
        ("short key", upgrade_request(key="abc=="), "400"),
        ("no host", upgrade_request().replace(b"Host: 127.0.0.1\r\n", b""), "400"),
        ("HTTP/1.0", upgrade_request().replace(b"HTTP/1.1", b"HTTP/1.0"), "400"),
        ("binary junk", bytes(range(256)) + b"\r\n\r\n", "400"),
        ("endless head", b"GET / HTTP/1.1\r\n" + b"X: " + b"y" * 6000, "431"),
    ]
    for what, request, status in table:
        reader, writer = await raw_open(port)
        writer.write(request)
        try:
            answer = (await read_to_end(reader)).decode("latin-1")
        except ConnectionError:
            raise Failure(f"{what}: reset before an answer")
        check(answer.startswith(f"HTTP/1.1 {status} "), f"{what}: answered {answer[:60]!r}")
        writer.close()
    # Nothing at all, then silence: closed within a few seconds.
    reader, writer = await raw_open(port)
    check(await read_to_end(reader) == b"", "a silent client gets nothing and is closed")
    writer.close()
    client = await connect(port)
    await host.run("text still serving")
    check(await receive(client) == "still serving", "the server serves on")
    await client.close()


async def case_client_frames(host, port):
    """Pings get pongs, a close gets a close, data frames are read and
    dropped; an unmasked or oversized frame closes that client with 1002 or
    1009, and the others go on."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    await host.run("interval 50")
    bystander = await connect(port)

    reader, writer = await raw_client(port)
    writer.write(client_frame(1, b"hello", fin=False) + client_frame(0, b" wor", fin=False) +
                 client_frame(9, b"between fragments") + client_frame(0, b"ld") +
                 client_frame(2, bytes(60000)) + client_frame(10, b"unasked pong") +
                 client_frame(9, b"ping!"))
    for expected in (b"between fragments", b"ping!"):
        opcode, payload = await read_server_frame(reader)
        check((opcode, payload) == (10, expected), f"pong {expected!r}, got {opcode} {payload!r}")
    writer.write(client_frame(8, struct.pack(">H", 4001) + b"bye"))
    opcode, payload = await read_server_frame(reader)
    check(opcode == 8 and payload[:2] == struct.pack(">H", 4001), f"close echoed: {payload!r}")
    check(await read_to_end(reader) == b"", "closed after the close")
    writer.close()

    faults = [
        ("unmasked", client_frame(1, b"hi", masked=False), 1002),
        ("over 64 KiB", client_frame(2, bytes(65537)), 1009),
        ("fragments over 64 KiB",
         client_frame(1, bytes(40000), fin=False) + client_frame(0, bytes(30000)), 1009),
        ("continuation first", client_frame(0, b"x"), 1002),
        ("reserved bits", bytes([0xC1]) + client_frame(1, b"x")[1:], 1002),
        ("unknown opcode", client_frame(3, b"x"), 1002),
        ("long ping", client_frame(9, bytes(126)), 1002),
        ("bad close code", client_frame(8, struct.pack(">H", 1005)), 1002),
    ]
    for what, frame, code in faults:
        reader, writer = await raw_client(port)
        writer.write(frame)
        try:
            opcode, payload = await read_server_frame(reader)
        except (ConnectionError, asyncio.IncompleteReadError):
            raise Failure(f"{what}: closed without a close frame")
        check(opcode == 8 and payload[:2] == struct.pack(">H", code),
              f"{what}: close {code} expected, got {opcode} {payload!r}")
        writer.close()

    await host.run("text after the faults")
    check(await receive(bystander) == "after the faults", "the other client goes on")
    await bystander.close()


async def case_client_limit(host, port):
    """Sixteen clients are served; one more is answered 503 and closed; a
    place that frees up is taken again."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    clients = [await connect(port) for _ in range(16)]
    try:
        extra = await connect(port)
        await extra.close()
        raise Failure("a seventeenth client was served")
    except REJECTED as error:
        check(rejected_status(error) == 503, f"the seventeenth got {rejected_status(error)}")
    await clients[0].close()
    give_up = time.monotonic() + DEADLINE
    while True:
        try:
            clients[0] = await connect(port)
            break
        except REJECTED:
            check(time.monotonic() < give_up, "the freed place was not taken again")
            await asyncio.sleep(0.2)
    status = await host.run("status")
    check("16 of 16" in status, f"the dialog shows {status!r}")
    await host.run("text to all sixteen")
    for client in clients:
        check(await receive(client) == "to all sixteen", "each of the sixteen gets the text")
    for client in clients:
        await client.close()


async def case_stalled_reader(host, port):
    """A client that never reads is dropped once it falls behind by more than
    the bound (1 MiB unsent, besides what the sockets hold), not at twice
    it; it gets a close of 1008 behind what it was sent; another client gets
    every text meanwhile."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    await host.run("interval 50")
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.connect(("127.0.0.1", port))
    stalled.sendall(upgrade_request())
    reader = await connect(port, max_size=None, max_queue=None)
    chunk = "\u3042" * 790  # 2.4 KB of UTF-8 a text; a piece holds at most 800 units
    sent = 0
    dropped = False
    frame = len(f"{0:05d}{chunk}".encode()) + 4
    while sent < 3000 and not dropped:
        await host.run(f"text {sent:05d}{chunk}")
        got = await receive(reader)
        check(got == f"{sent:05d}{chunk}", f"text {sent} reached the reading client whole")
        sent += 1
        status = await host.run("status")
        dropped = "1 of 16" in status
    check(dropped, f"the stalled client is still served after {sent} texts")
    print(f"    the stalled client was dropped after {sent} texts, {sent * frame} bytes")
    check(sent * frame > 1 << 20, f"dropped after only {sent * frame} bytes")
    # What the sockets hold besides the log is well below 1 MiB.
    check(sent * frame < 3 << 19, f"dropped only after {sent * frame} bytes: near twice the limit")
    stalled.settimeout(DEADLINE)
    data = b""
    while True:
        chunk_read = stalled.recv(1 << 16)
        if not chunk_read:
            break
        data += chunk_read
    head = data.index(b"\r\n\r\n") + 4
    at, frames = head, []
    while at < len(data):
        n = data[at + 1] & 0x7F
        start = at + 2
        if n == 126:
            n = struct.unpack(">H", data[at + 2:at + 4])[0]
            start = at + 4
        frames.append((data[at] & 0x0F, data[start:start + n]))
        at = start + n
    check(frames and frames[-1] == (8, struct.pack(">H", 1008)),
          f"the dropped client's last frame is {frames[-1][0] if frames else None}, not close 1008")
    check(all(opcode == 1 for opcode, _ in frames[:-1]), "whole text frames before the close")
    stalled.close()
    await reader.close()


async def read_until_close(reader):
    """The frames the server sends up to and with its close: [(opcode, payload)]."""
    frames = []
    while True:
        try:
            frame = await read_server_frame(reader)
        except (ConnectionError, asyncio.IncompleteReadError):
            raise Failure(f"closed without a close frame after {len(frames)} frames")
        frames.append(frame)
        if frame[0] == 8:
            return frames


async def case_unfinished_requests(host, port):
    """Requests that never finish have a pool of their own: with a page
    connected and 20 unfinished requests, a new page is still served, and
    so are sixteen pages in all."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    first = await connect(port)
    hanging = []
    for _ in range(20):
        reader, writer = await raw_open(port)
        writer.write(b"GET / HTTP/1.1\r\n")
        hanging.append(writer)
    await asyncio.sleep(0.5)  # let the server take them all
    pages = [first] + [await connect(port) for _ in range(15)]
    await host.run("text past the unfinished requests")
    for page in pages:
        check(await receive(page) == "past the unfinished requests", "each page gets the text")
    status = await host.run("status")
    check("16 of 16" in status, f"the dialog shows {status!r}")
    for writer in hanging:
        writer.close()
    for page in pages:
        await page.close()


async def case_server_closes_with_a_frame(host, port):
    """Every close the server begins sends a close frame: 1001 at the last
    Destroy and at a port change; the client's answering close is awaited."""
    other = free_port()
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    reader, writer = await raw_client(port)
    page = await connect(port)
    await host.run(f"cfg ;nubrik: websocket {other}")
    await host.run("load")
    frames = await read_until_close(reader)
    check(frames[-1] == (8, struct.pack(">H", 1001)), f"a port change closes with {frames[-1]!r}")
    writer.write(client_frame(8, struct.pack(">H", 1001)))
    check(await read_to_end(reader) == b"", "then the connection ends")
    writer.close()
    try:
        await receive(page)
        raise Failure("a text on the old port")
    except websockets.exceptions.ConnectionClosed as closed:
        check(closed.rcvd is not None and closed.rcvd.code == 1001,
              f"the page saw {closed.rcvd!r}, not 1001")

    reader, writer = await raw_client(other)
    page = await connect(other)
    await host.run("destroy")
    frames = await read_until_close(reader)
    check(frames[-1] == (8, struct.pack(">H", 1001)),
          f"the last Destroy closes with {frames[-1]!r}")
    writer.close()
    try:
        await receive(page)
        raise Failure("a text after the last Destroy")
    except websockets.exceptions.ConnectionClosed as closed:
        check(closed.rcvd is not None and closed.rcvd.code == 1001,
              f"the page saw {closed.rcvd!r}, not 1001")


async def case_ping_burst(host, port):
    """Of 200 pings in one write the newest is answered; the pongs that come
    answer pings in their order."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    reader, writer = await raw_client(port)
    writer.write(b"".join(client_frame(9, b"ping %03d" % i) for i in range(200)))
    answered = []
    while not answered or answered[-1] != 199:
        opcode, payload = await read_server_frame(reader)
        check(opcode == 10, f"a pong, not opcode {opcode}")
        answered.append(int(payload[5:]))
    check(answered == sorted(set(answered)), f"pongs out of order: {answered}")
    writer.write(client_frame(9, b"one more"))
    check(await read_server_frame(reader) == (10, b"one more"), "a later ping is answered too")
    writer.close()


async def case_invalid_utf8(host, port):
    """A text that is not UTF-8, whole or across fragments, and a close
    reason that is not, end that connection with 1007; a character split
    between fragments is fine."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    reader, writer = await raw_client(port)
    writer.write(client_frame(1, "\u3042".encode()[:2], fin=False) +
                 client_frame(0, "\u3042".encode()[2:]) + client_frame(9, b"still open"))
    check(await read_server_frame(reader) == (10, b"still open"),
          "a character split between fragments is UTF-8")
    writer.close()
    faults = [
        ("a lone continuation byte", client_frame(1, b"ab\x80cd")),
        ("a surrogate", client_frame(1, b"\xed\xa0\x80")),
        ("a text ending inside a character", client_frame(1, b"x\xe3\x81")),
        ("fragments ending inside a character",
         client_frame(1, b"x", fin=False) + client_frame(0, b"\xf0\x9f")),
        ("a close reason", client_frame(8, struct.pack(">H", 1000) + b"bye \xff")),
    ]
    for what, frame in faults:
        reader, writer = await raw_client(port)
        writer.write(frame)
        frames = await read_until_close(reader)
        check(frames[-1] == (8, struct.pack(">H", 1007)), f"{what}: closed with {frames[-1]!r}")
        writer.close()
    page = await connect(port)
    await host.run("text the server goes on")
    check(await receive(page) == "the server goes on", "the others are served")
    await page.close()


async def case_websocket_origin(host, port):
    """With websocket-origin lines a handshake whose Origin is not listed
    gets 403 and nothing else; a listed one (any case) and none are served;
    without the lines any Origin is."""
    await host.run(f"cfg ;nubrik: websocket {port}|;nubrik: websocket-origin https://reader.example"
                   "|;nubrik: websocket-origin null")
    await host.run("init")
    table = [
        ("an origin not listed", "Origin: https://evil.example\r\n", "403"),
        ("a listed origin with a port", "Origin: https://reader.example:8443\r\n", "403"),
        ("http for https", "Origin: http://reader.example\r\n", "403"),
        ("a listed origin", "Origin: https://reader.example\r\n", "101"),
        ("in capitals", "Origin: HTTPS://Reader.Example\r\n", "101"),
        ("a page from a file", "Origin: null\r\n", "101"),
        ("no Origin", "", "101"),
    ]
    for what, header, status in table:
        reader, writer = await raw_open(port)
        writer.write(upgrade_request(extra=header))
        head = await read_answer(reader)
        check(head.startswith(f"HTTP/1.1 {status} "), f"{what}: answered {head!r}")
        if status == "403":
            check(await read_to_end(reader) == b"", f"{what}: nothing after the 403")
        writer.close()
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("load")
    reader, writer = await raw_open(port)
    writer.write(upgrade_request(extra="Origin: https://evil.example\r\n"))
    head = await read_answer(reader)
    check(head.startswith("HTTP/1.1 101 "), f"without the lines: {head!r}")
    writer.close()


async def case_ordering(host, port):
    """300 texts to 4 clients: each gets every text once, in order."""
    await soak(host, port, texts=300, clients=4, heap=False)


async def case_port_in_use(host, port):
    """A port taken by another program: the dialog says so, the clipboard is
    written although no-clipboard is on, and the next load binds."""
    blocker = socket.socket()
    blocker.bind(("127.0.0.1", port))
    blocker.listen(1)
    await host.run(f"cfg ;nubrik: websocket {port}|;nubrik: no-clipboard")
    await host.run("init")
    status = await host.run("status")
    check(f"port {port} is in use" in status, f"the dialog shows {status!r}")
    await host.run("text to the clipboard")
    clip = await host.run("clip")
    check(clip.endswith(" to the clipboard"), f"the clipboard has {clip!r}")
    blocker.close()
    status = await host.run("load")
    check(f"ws://127.0.0.1:{port}/" in status, f"after the load the dialog shows {status!r}")
    client = await connect(port)
    before = await host.run("clip")
    await host.run("hand only to the clients")
    check(await receive(client) == "only to the clients", "the client gets the text")
    check(await host.run("clip") == before, "no-clipboard leaves the clipboard as it was")
    await client.close()


async def case_no_clipboard(host, port):
    """With no-clipboard the clipboard keeps what another program put there;
    without websocket no-clipboard changes nothing."""
    await host.run("putclip the user's own text")
    before = await host.run("clip")
    await host.run(f"cfg ;nubrik: no-clipboard|;nubrik: websocket {port}|;nubrik: repeated-texts")
    await host.run("init")
    await host.run("interval 50")
    client = await connect(port)
    for text in ("one", "one", "two"):
        await host.run(f"hand {text}")
        await asyncio.sleep(0.3)
    got = [await receive(client), await receive(client)]
    check(got == ["one", "two"], f"repeated-texts drops the repeat for the clients too: {got!r}")
    check(await host.run("clip") == before, "the clipboard is as the user left it")
    await client.close()
    await host.run("cfg ;nubrik: no-clipboard")
    await host.run("load")
    check(await refused(port), "websocket off closes the server")
    await host.run("text written after all")
    clip = await host.run("clip")
    check(clip.endswith(" written after all"), f"no-clipboard alone: {clip!r}")


async def case_follows_the_list(host, port):
    """A load that keeps the port keeps the clients, one that changes it
    moves the server, one without the switch closes it; the last Destroy
    closes it promptly and the next first Init opens it again."""
    other = free_port()
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    await host.run("interval 50")
    client = await connect(port)
    await host.run("reload")
    await host.run("load")
    await host.run("text kept across loads")
    check(await receive(client) == "kept across loads", "the client stays across loads")

    await host.run(f"cfg ;nubrik: websocket {other}")
    await host.run("load")
    try:
        await receive(client)
        raise Failure("the client on the old port got a text")
    except websockets.exceptions.ConnectionClosed:
        pass
    check(await refused(port), "the old port is closed")
    moved = await connect(other)
    await host.run("text on the new port")
    check(await receive(moved) == "on the new port", "the server moved")

    seconds = await host.run("destroy")
    print(f"    the last Destroy with a client connected took {seconds} s")
    try:
        await receive(moved)
        raise Failure("a text after the last Destroy")
    except websockets.exceptions.ConnectionClosed:
        pass
    check(await refused(other), "the last Destroy closes the server")
    await host.run("init")
    again = await connect(other)
    await host.run("text after the restart")
    check(await receive(again) == "after the restart", "the next first Init opens it again")

    await host.run("cfg ;nubrik: websocket 80|;nubrik: websocket 65536")
    await host.run("load")
    check(await refused(other), "a port outside 1024..65535 leaves websocket off")
    status = await host.run("status")
    check(status.endswith("off"), f"the dialog shows {status!r}")


async def devtools_evaluate(address, expression):
    """The value of expression in the browser's first page, over the
    DevTools protocol."""
    import json
    import urllib.request
    port = address.split(":")[2].split("/")[0]
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=DEADLINE) as answer:
        pages = [t for t in json.load(answer) if t.get("type") == "page"]
    check(pages, "the browser shows no page")
    async with websockets.connect(pages[0]["webSocketDebuggerUrl"], max_size=None) as devtools:
        await devtools.send(json.dumps({"id": 1, "method": "Runtime.evaluate", "params": {
            "expression": expression, "returnByValue": True}}))
        while True:
            message = json.loads(await asyncio.wait_for(devtools.recv(), DEADLINE))
            if message.get("id") == 1:
                return message["result"]["result"].get("value")


async def case_browser_page(host, port):
    """Headless Chromium opens a file:// reading page that connects to
    ws://127.0.0.1:PORT (the page's address names the port; a free one, so
    that runs side by side never share it); each text of a scene arrives
    there once, in order, as the clipboard had it."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    await host.run("interval 50")
    page = ("file://" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "serve_page.html")
            + f"#{port}")
    profile = tempfile.mkdtemp(prefix="nubrik-chromium-")
    browser = await asyncio.create_subprocess_exec(
        "chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
        f"--user-data-dir={profile}", "--remote-debugging-port=0", page,
        stdout=asyncio.subprocess.DEVNULL, stderr=asyncio.subprocess.PIPE)
    try:
        address = None
        while address is None:
            line = (await asyncio.wait_for(browser.stderr.readline(), 60.0)).decode()
            check(line, "the browser ended before it listened for DevTools")
            if line.startswith("DevTools listening on "):
                address = line.split(" ")[-1].strip()
        give_up = time.monotonic() + 60.0
        while await devtools_evaluate(address, "window.state") != "open":
            check(time.monotonic() < give_up, "the page never connected")
            await asyncio.sleep(0.2)
        scene = ["Aiko\u300CGood morning!\u300D", "\u300CThe train leaves at eight,\u300D",
                 "so we should hurry.", "\u300C\u300D", "Someone is knocking.",
                 "\u300C\u3069\u3061\u3089\u69D8\uFF1F\u300D",
                 "a smile \U0001F600 in the middle", "\u300CNobody there.\u300D"]
        clipboard = []
        for text in scene:
            if text == "\u300C\u300D":
                await host.run(f"hand {text}")  # only line breaks: neither gets it
                await asyncio.sleep(0.5)
                continue
            await host.run(f"text {text}")
            clip = (await host.run("clip")).split(" ", 1)[1]
            clipboard.append(clip.replace("\\r", "\r").replace("\\n", "\n")
                             .replace("\\\\", "\\"))
        give_up = time.monotonic() + DEADLINE
        while True:
            received = await devtools_evaluate(address, "window.received")
            if len(received) >= len(clipboard) or time.monotonic() > give_up:
                break
            await asyncio.sleep(0.2)
        await asyncio.sleep(0.5)
        received = await devtools_evaluate(address, "window.received")
        check(received == clipboard, f"the page shows {received!r}, the clipboard had {clipboard!r}")
        shown = await devtools_evaluate(
            address, "Array.from(document.querySelectorAll('p')).map(p => p.textContent)")
        check(shown == clipboard, f"the page's lines are {shown!r}")
    finally:
        if browser.returncode is None:
            browser.terminate()  # the browser this case started, by its own handle
            try:
                await asyncio.wait_for(browser.wait(), DEADLINE)
            except asyncio.TimeoutError:
                browser.kill()
                await browser.wait()
        import shutil
        shutil.rmtree(profile, ignore_errors=True)


async def soak(host, port, texts=10000, clients=8, heap=True):
    """10,000 texts to 8 clients: each gets every text once, in order;
    the host's heap is as large after the second half as after the first."""
    await host.run(f"cfg ;nubrik: websocket {port}")
    await host.run("init")
    await host.run("interval 50")
    readers = [await connect(port, max_queue=None) for _ in range(clients)]
    received = [[] for _ in readers]

    async def read(index):
        async for text in readers[index]:
            received[index].append(text)

    tasks = [asyncio.ensure_future(read(i)) for i in range(clients)]
    samples = []
    for i in range(texts):
        if i in (0, texts // 2):
            samples.append([int(v) for v in (await host.run("mem")).split()])
        await host.run(f"hand {i} \u756A\u76EE\u306E\u53F0\u8A5E\u300C\u3053\u3053\u307E\u3067\u300D")
        # The next text only once this one reached every client, so that
        # no two are handed within one settle.
        give_up = time.monotonic() + DEADLINE
        while any(len(r) < i + 1 for r in received) and time.monotonic() < give_up:
            await asyncio.sleep(0.005)
    samples.append([int(v) for v in (await host.run("mem")).split()])
    expected = [f"{i} \u756A\u76EE\u306E\u53F0\u8A5E\r\n\u3053\u3053\u307E\u3067\r\n"
                for i in range(texts)]
    give_up = time.monotonic() + DEADLINE
    while any(len(r) < texts for r in received) and time.monotonic() < give_up:
        await asyncio.sleep(0.2)
    for index, got in enumerate(received):
        check(got == expected, f"client {index}: {len(got)} texts, "
              f"first difference at {next((k for k, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), texts))}")
    for task in tasks:
        task.cancel()
    for reader in readers:
        await reader.close()
    if not heap:
        return
    first = samples[1][0] - samples[0][0]
    second = samples[2][0] - samples[1][0]
    print(f"    heap bytes in use: {samples[0][0]}, {samples[1][0]}, {samples[2][0]}; "
          f"private bytes: {samples[0][1]}, {samples[1][1]}, {samples[2][1]}")
    check(second <= 64 * 1024, f"the heap grew by {second} bytes in the second half "
          f"({first} in the first): a leak that scales with the texts")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
# Run only when named: it takes about twenty minutes.
LONG_CASES = {"soak": soak}


async def run_case(name, exe, dll):
    with tempfile.TemporaryDirectory(prefix="nubrik-serve-") as directory:
        host = Host(exe, dll, directory)
        try:
            await host.start()
            await {**CASES, **LONG_CASES}[name](host, free_port())
        finally:
            await host.stop()


def main():
    exe, dll = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    names = sys.argv[3:] or list(CASES)
    failed = []
    for name in names:
        print(f"[ RUN  ] {name}", flush=True)
        try:
            asyncio.run(asyncio.wait_for(run_case(name, exe, dll),
                                         3300 if name in LONG_CASES else 300))
            print(f"[  OK  ] {name}", flush=True)
        except Exception as error:  # every failure of a case is reported, then the next runs
            print(f"[FAILED] {name}: {type(error).__name__}: {error}", flush=True)
            traceback.print_exc()
            failed.append(name)
    print(f"{len(names) - len(failed)} of {len(names)} cases passed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
