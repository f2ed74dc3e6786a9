"""Independent ZeroMQ peers of the shadow-copy link (python3-zmq), for the tests of the
service and of its client. The link's words come from the test's command line, so this file
holds no copy of them.

Modes:
  client   a driver: JSON commands on stdin, one JSON answer per line on stdout.
             {"op":"open","id":A,"port":P,"identity":TEXT,"auth":"keys"|"own"|"none"}
                 a DEALER socket; "keys" uses the client keys of --keys, "own" a fresh key
                 pair the service does not know, "none" no CURVE at all
             {"op":"send","id":A,"frames":[TEXT,...]}      one message (a DEALER sends the
                 empty delimiter itself only when told: frames start with "")
             {"op":"recv","id":A,"timeout":MS}   -> {"frames":[...],"ms":N} or {"timeout":true}
             {"op":"lease","path":P}   hold a write lease, so that opening P blocks until
             {"op":"release","path":P} releases it
             {"op":"quit"}
  service  plays the service: a CURVE ROUTER with the service keys of --keys (or a key pair
           of its own with --own-keys), bound at --port. Answers a probe with --probe-reply
           unless --silent-probe, and a work request with --answer unless --no-answer, after
           copying the first --make-copies files of the request into its location (only
           their first half with --short-copies).
           Prints "PORT <n>", then "RESULT <json>" for each probe and work request.
"""

import argparse
import fcntl
import json
import os
import shutil
import signal
import sys
import time

import zmq


def read_key(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read().strip()


def text_frames(frames):
    return [f.decode("utf-8", "replace") for f in frames]


def client(args):
    context = zmq.Context(1)
    sockets = {}
    leases = {}
    signal.signal(signal.SIGIO, lambda *unused: None)
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        answer = {"ok": True}
        if op == "open":
            sock = context.socket(zmq.DEALER)
            sock.setsockopt(zmq.LINGER, 0)
            sock.setsockopt(zmq.IDENTITY, command["identity"].encode())
            auth = command.get("auth", "keys")
            if auth != "none":
                if auth == "keys":
                    public, secret = read_key(args.keys, "client.public"), read_key(args.keys, "client.secret")
                else:
                    public, secret = zmq.curve_keypair()
                sock.curve_serverkey = read_key(args.keys, "service.public")
                sock.curve_publickey = public
                sock.curve_secretkey = secret
            sock.connect("tcp://127.0.0.1:%d" % command["port"])
            sockets[command["id"]] = sock
        elif op == "send":
            sockets[command["id"]].send_multipart([f.encode("utf-8") for f in command["frames"]])
        elif op == "recv":
            sock = sockets[command["id"]]
            start = time.monotonic()
            if sock.poll(command["timeout"]):
                answer = {"frames": text_frames(sock.recv_multipart()),
                          "ms": (time.monotonic() - start) * 1000.0}
            else:
                answer = {"timeout": True, "ms": (time.monotonic() - start) * 1000.0}
        elif op == "lease":
            fd = os.open(command["path"], os.O_RDWR)
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
            leases[command["path"]] = fd
        elif op == "release":
            fd = leases.pop(command["path"])
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
            os.close(fd)
        elif op == "quit":
            print(json.dumps(answer), flush=True)
            break
        print(json.dumps(answer), flush=True)
    for sock in sockets.values():
        sock.close(0)
    context.term()


def report(**fields):
    print("RESULT " + json.dumps(fields), flush=True)


def service(args):
    context = zmq.Context(1)
    sock = context.socket(zmq.ROUTER)
    sock.setsockopt(zmq.LINGER, 0)
    sock.curve_server = True
    if args.own_keys:
        sock.curve_secretkey = zmq.curve_keypair()[1]
    else:
        sock.curve_secretkey = read_key(args.keys, "service.secret")
    sock.bind("tcp://127.0.0.1:%d" % args.port)
    print("PORT %d" % args.port, flush=True)
    while True:
        frames = sock.recv_multipart()
        identity, rest = frames[0], frames[1:]
        bodies = [f for f in rest if f]
        if not bodies:
            continue
        body = bodies[-1]
        parts = body.decode("utf-8").split("?")
        if len(parts) == 1:
            report(event="probe", identity=identity.hex(), identity_len=len(identity), frames=text_frames(rest))
            if not args.silent_probe:
                sock.send_multipart([identity, b"", args.probe_reply.encode()])
            continue
        report(event="work", identity_len=len(identity), frames=text_frames(rest), parts=parts)
        location, files = parts[1], [p for p in parts[2:] if p and p != "\0"]
        for path in files[:args.make_copies]:
            target = os.path.join(location, os.path.basename(path))
            if args.short_copies:
                with open(path, "rb") as source, open(target, "wb") as copy:
                    data = source.read()
                    copy.write(data[:len(data) // 2])
                shutil.copystat(path, target)
            else:
                shutil.copy2(path, target)
        if not args.no_answer:
            sock.send_multipart([identity, b"", args.answer.encode()])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["client", "service"])
    parser.add_argument("--keys", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--own-keys", action="store_true")
    parser.add_argument("--probe-reply", default="")
    parser.add_argument("--silent-probe", action="store_true")
    parser.add_argument("--answer", default="")
    parser.add_argument("--no-answer", action="store_true")
    parser.add_argument("--make-copies", type=int, default=0)
    parser.add_argument("--short-copies", action="store_true")
    args = parser.parse_args()
    if args.mode == "client":
        client(args)
    else:
        service(args)


if __name__ == "__main__":
    main()
