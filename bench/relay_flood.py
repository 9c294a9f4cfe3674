#!/usr/bin/env python3
"""Relay flood against the headless server, on loopback only.

One device registers through the digest challenge and answers every MESSAGE
the server sends it with 200; then QUERIES DeviceInfo queries about it are sent
as fast as the socket takes them, first with a stranger's ID in From, then with
the upper platform's ID. Prints the server's resident memory before and after
each flood and the answers it gave (403 refused, 503 relayed records full,
200 relayed), with how many queries reached the device.

Usage: relay_flood.py SERVER_PID SERVER_PORT [QUERIES]  (bench/relay_flood.sh runs it)
"""
import hashlib
import re
import socket
import sys
import threading
import time

SERVER_ID = "34020000002000000001"
REALM = "34020000"
PASSWORD = "12345678"
DEVICE = "34020000001320000001"
UPPER = "34010000002000000001"
STRANGER = "34020000001320000077"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def header(msg, name):
    m = re.search(r"\r\n" + name + r":\s*([^\r\n]*)", msg, re.I)
    return m.group(1) if m else ""


def answer(msg, status="200 OK"):
    to = header(msg, "To")
    if ";tag=" not in to:
        to += ";tag=dev"
    return (f"SIP/2.0 {status}\r\nVia: {header(msg, 'Via')}\r\nFrom: {header(msg, 'From')}\r\n"
            f"To: {to}\r\nCall-ID: {header(msg, 'Call-ID')}\r\nCSeq: {header(msg, 'CSeq')}\r\n"
            "Content-Length: 0\r\n\r\n")


def socket_on_loopback():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    return s


def register(sock, server):
    port = sock.getsockname()[1]

    def request(cseq, auth=""):
        return (f"REGISTER sip:{SERVER_ID}@127.0.0.1:{server[1]} SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP 127.0.0.1:{port};rport;branch=z9hG4bKreg{cseq}\r\n"
                f"From: <sip:{DEVICE}@{REALM}>;tag=reg\r\nTo: <sip:{DEVICE}@{REALM}>\r\n"
                f"Call-ID: flood-reg\r\nCSeq: {cseq} REGISTER\r\n"
                f"Contact: <sip:{DEVICE}@127.0.0.1:{port}>\r\nMax-Forwards: 70\r\n"
                f"Expires: 3600\r\n{auth}Content-Length: 0\r\n\r\n").encode()

    sock.sendto(request(1), server)
    sock.settimeout(5)
    while True:
        msg = sock.recv(65535).decode(errors="replace")
        if msg.startswith("SIP/2.0 401"):
            break
    nonce = re.search(r'nonce="([^"]+)"', msg).group(1)
    uri = f"sip:{SERVER_ID}@127.0.0.1:{server[1]}"
    ha1 = hashlib.md5(f"{DEVICE}:{REALM}:{PASSWORD}".encode()).hexdigest()
    ha2 = hashlib.md5(f"REGISTER:{uri}".encode()).hexdigest()
    response = hashlib.md5(f"{ha1}:{nonce}:{ha2}".encode()).hexdigest()
    auth = (f'Authorization: Digest username="{DEVICE}", realm="{REALM}", nonce="{nonce}", '
            f'uri="{uri}", response="{response}", algorithm=MD5\r\n')
    sock.sendto(request(2, auth), server)
    while True:
        msg = sock.recv(65535).decode(errors="replace")
        if msg.startswith("SIP/2.0 200"):
            return
        if msg.startswith("SIP/2.0"):
            raise SystemExit(f"registration refused: {msg.splitlines()[0]}")


class Device(threading.Thread):
    """Answers every request the server sends the device with 200."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.queries = 0
        self.seen = set()  # branches of the queries counted (retransmissions are not)
        self.stop = False

    def run(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                data, peer = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            msg = data.decode(errors="replace")
            if msg.startswith("SIP/2.0"):
                continue
            if "<CmdType>DeviceInfo</CmdType>" in msg and "<Query>" in msg:
                branch = re.search(r"branch=([^;\r\n]+)", msg)
                key = branch.group(1) if branch else msg
                if key not in self.seen:
                    self.seen.add(key)
                    self.queries += 1
            self.sock.sendto(answer(msg).encode(), peer)


def flood(server, from_id, count, server_pid, device):
    sock = socket_on_loopback()
    port = sock.getsockname()[1]
    answers = {}
    done = threading.Event()

    def collect():
        sock.settimeout(0.5)
        idle = 0
        while idle < 6 or not done.is_set():
            try:
                data = sock.recv(65535)
            except socket.timeout:
                idle += 1
                continue
            idle = 0
            line = data[:12].decode(errors="replace")
            if line.startswith("SIP/2.0 "):
                answers[line[8:11]] = answers.get(line[8:11], 0) + 1

    reader = threading.Thread(target=collect)
    reader.start()
    before_rss = rss_kib(server_pid)
    before_queries = device.queries
    start = time.monotonic()
    for i in range(count):
        body = (f"<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>DeviceInfo</CmdType>\r\n"
                f"<SN>{i + 1}</SN>\r\n<DeviceID>{DEVICE}</DeviceID>\r\n</Query>\r\n")
        msg = (f"MESSAGE sip:{DEVICE}@127.0.0.1:{server[1]} SIP/2.0\r\n"
               f"Via: SIP/2.0/UDP 127.0.0.1:{port};rport;branch=z9hG4bKfl{from_id[-4:]}{i}\r\n"
               f"From: <sip:{from_id}@127.0.0.1:{port}>;tag=f{i}\r\n"
               f"To: <sip:{DEVICE}@127.0.0.1:{server[1]}>\r\nCall-ID: flood{from_id}{i}\r\n"
               f"CSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
               f"Content-Type: Application/MANSCDP+xml\r\nContent-Length: {len(body)}\r\n\r\n{body}")
        while True:
            try:
                sock.sendto(msg.encode(), server)
                break
            except BlockingIOError:
                time.sleep(0.001)
    sent = time.monotonic() - start
    done.set()
    reader.join()
    peak = rss_kib(server_pid)
    print(f"{from_id} ({'upper platform' if from_id == UPPER else 'stranger'}): "
          f"{count} queries in {sent:.1f} s; answers {dict(sorted(answers.items()))}; "
          f"relayed to the device {device.queries - before_queries}; "
          f"server RSS {before_rss / 1024:.1f} MiB before, {peak / 1024:.1f} MiB after")
    sock.close()


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
    server = ("127.0.0.1", port)
    dev_sock = socket_on_loopback()
    register(dev_sock, server)
    device = Device(dev_sock)
    device.start()
    time.sleep(1)  # the server's own queries after the registration
    print(f"server RSS after one registration: {rss_kib(pid) / 1024:.1f} MiB")
    flood(server, STRANGER, count, pid, device)
    flood(server, UPPER, count, pid, device)
    device.stop = True
    device.join()


if __name__ == "__main__":
    main()
