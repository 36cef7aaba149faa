"""A network namespace of the benchmark's own: only its loopback is used, so its
counters see the benchmark's traffic and nothing else, and shaping it slows
no one else's connections. These kernels have no netem, so the link is a
token bucket (tbf) on that loopback; both directions share it, as ACKs are
few. Needs root (ip netns, tc).
"""
import json
import os
import subprocess


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


class Namespace:
    def __init__(self, name):
        self.name = name

    def create(self):
        if os.path.exists(os.path.join("/run/netns", self.name)):
            # Left by a run that was killed: its processes are gone with it.
            run(["ip", "netns", "delete", self.name])
        run(["ip", "netns", "add", self.name])
        run(["ip", "-n", self.name, "link", "set", "lo", "up"])
        # An Ethernet-sized MTU: loopback's 64 KiB packets would make a token
        # bucket of a few packets far burstier than a real link.
        run(["ip", "-n", self.name, "link", "set", "lo", "mtu", "1500"])

    def delete(self):
        subprocess.run(["ip", "netns", "delete", self.name], stderr=subprocess.DEVNULL)

    def prefix(self):
        """What runs a command inside the namespace."""
        return ["ip", "netns", "exec", self.name]

    def shape(self, mbit):
        """Limits the loopback to mbit Mbit/s; None removes the limit."""
        if mbit is None:
            subprocess.run(["ip", "netns", "exec", self.name, "tc", "qdisc", "del", "dev", "lo", "root"],
                           stderr=subprocess.DEVNULL)
            return
        rate_bytes = mbit * 1000 * 1000 // 8
        # A bucket of 10 ms of the rate (at least 64 KiB): large enough for the
        # timer's granularity, small enough that the rate holds over a transfer.
        burst = max(64 << 10, rate_bytes // 100)
        run(["ip", "netns", "exec", self.name, "tc", "qdisc", "replace", "dev", "lo", "root", "tbf",
             "rate", "%dmbit" % mbit, "burst", str(burst), "latency", "50ms"])

    def qdisc(self):
        return subprocess.run(["ip", "netns", "exec", self.name, "tc", "qdisc", "show", "dev", "lo"],
                              check=True, capture_output=True, text=True).stdout.strip()

    def bytes_moved(self):
        """The loopback's transmitted bytes so far. On loopback every packet is
        sent once and received once, so this counts each byte on the wire once."""
        out = subprocess.run(["ip", "-n", self.name, "-s", "-j", "link", "show", "dev", "lo"], check=True,
                             capture_output=True, text=True).stdout
        return json.loads(out)[0]["stats64"]["tx"]["bytes"]
