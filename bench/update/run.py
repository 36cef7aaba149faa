#!/usr/bin/env python3
"""The whole update against the fastest command-line tools, side by side.

Builds a seeded reference installation (make_tree.py) and its deflated
package, publishes both with fetchwell-repo-server on loopback, and times, in
interleaved rounds (Fetchwell, then the peer, then Fetchwell again ...):

  update     Fetchwell -auto over the installation (offscreen window, self-update
             check included, and the window's 1.5 s close after success); the
             Fetchwell run and published as the updater is stripped, as the
             Debian package installs it
             against the peer pipeline: curl the MD5 answer, curl -o the
             package, md5sum -c, a bsdtar stored-zip backup synced to disk,
             bsdtar -xf over the tree, then a sync of the tree's file system
             (Fetchwell syncs it before it marks the update applied)
  download   HttpClient::DownloadVerified           against curl -o alone
  md5        FileHash MD5 of the package            against md5sum
  backup     CreateZipFromFolder (synced)           against bsdtar stored zip + sync of the zip
  extract    ExtractZip into an empty folder        against bsdtar -xf
  over       ExtractZip over the installed tree     against bsdtar -xf over it

Before every timed run it writes and deletes a 1.5 GB file (these virtual
machines hand freed memory back to their host slowly, and the first touch of
it would drown the comparison) and reads the run's inputs into the page cache.
Prints min / median / max of each side, of the ratio Fetchwell / peer taken
pair by pair, and the peak resident memory.

Usage: bench/update/run.py [--build DIR] [--work DIR] [--rounds N] [--cases a,b]
The build folder must be configured (GUI on for the update case); the bench
programs are built there. The work folder keeps the generated tree and package
between calls (a few GB); remove it when done.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_FOLDER = "Quarrix/app/V12/main"
PACKAGE_NAME = "Quarrix_20270101.zip"
UPDATER_NAME = "Fetchwell_20261216.zip"
PRESSURE_BYTES = 1500 * 1000 * 1000
ALL_CASES = ["update", "download", "md5", "backup", "extract", "over"]


def run(command, **kwargs):
    subprocess.run(command, check=True, **kwargs)


def timed(command, work, env=None, cwd=None):
    """Wall seconds and peak resident KiB of a whole command (its children included).
    GNU time reports the memory: a child of this Python process would carry
    Python's own peak into its figure."""
    figures = os.path.join(work, "time.out")
    start = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", figures] + command, env=env, cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (process.returncode, " ".join(command),
                                           process.stderr.decode(errors="replace")))
    with open(figures) as f:
        peak_kib = int(f.read().split()[-1])
    return seconds, peak_kib


def pressure(work):
    """Writes and deletes a 1.5 GB file so the next run finds its memory backed."""
    path = os.path.join(work, "pressure.bin")
    block = bytes(16 << 20)
    with open(path, "wb") as f:
        for _ in range(PRESSURE_BYTES // len(block)):
            f.write(block)
    os.unlink(path)


def pretouch(*paths):
    """Reads files (or every file below folders) into the page cache."""
    for path in paths:
        if os.path.isfile(path):
            files = [path]
        else:
            files = [os.path.join(d, n) for d, _, names in os.walk(path) for n in names]
        for name in files:
            if os.path.islink(name) or not os.path.isfile(name):
                continue
            with open(name, "rb") as f:
                while f.read(8 << 20):
                    pass


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def copy_tree(source, target):
    remove(target)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    run(["cp", "-a", source, target])


def settle():
    """Outside the timed part: nothing left dirty from preparing to be written during a run."""
    os.sync()


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.build = os.path.abspath(args.build)
        self.ref_old = os.path.join(self.work, "ref-old")  # the installed version
        self.ref_new = os.path.join(self.work, "ref-new")  # what the package holds
        self.repo = os.path.join(self.work, "repo")
        self.package = os.path.join(self.repo, PACKAGE_FOLDER, PACKAGE_NAME)
        self.run_dir = os.path.join(self.work, "run")
        self.server = None
        self.base = None
        self.ca = os.path.join(self.work, "tls", "ca.pem")

    def tool(self, relative):
        return os.path.join(self.build, relative)

    # --- preparing ---

    def build_programs(self, cases):
        targets = ["fetchwell-repo-server", "fetchwell-download-bench", "fetchwell-zipbench", "fetchwell-md5bench"]
        if "update" in cases:
            targets.append("Fetchwell")
        run(["cmake", "--build", self.build, "-j2", "--target"] + targets, stdout=subprocess.DEVNULL)

    def make_inputs(self):
        stamp = os.path.join(self.work, "inputs.done")
        params = "seed=%d files=%d megabytes=%d\n" % (self.args.seed, self.args.files, self.args.megabytes)
        if os.path.exists(stamp) and open(stamp).read() == params:
            return
        for path in (self.ref_old, self.ref_new, self.repo, stamp):
            remove(path)
        print("making the reference tree and its package (once per work folder) ...", flush=True)
        run([sys.executable, os.path.join(os.path.dirname(__file__), "make_tree.py"), self.ref_new,
             "--seed", str(self.args.seed), "--files", str(self.args.files),
             "--megabytes", str(self.args.megabytes)])
        with open(os.path.join(self.ref_new, "version.txt"), "w") as f:
            f.write("Quarrix Designer V12 build 2027-01-01\n")
        os.makedirs(os.path.dirname(self.package))
        run(["zip", "-q", "-r", "-6", "-X", self.package + ".tmp", "."], cwd=self.ref_new)
        os.rename(self.package + ".tmp", self.package)
        run(["cp", "-a", self.ref_new, self.ref_old])
        with open(os.path.join(self.ref_old, "version.txt"), "w") as f:
            f.write("Quarrix Designer V12 build 2026-12-01\n")
        with open(stamp, "w") as f:
            f.write(params)

    def installed_fetchwell(self):
        """Fetchwell as the package installs it: stripped (the build's own copy carries 40 MB of debug data)."""
        return os.path.join(self.work, "bin", "Fetchwell")

    def publish_updater(self):
        """The updater package holds the Fetchwell the bench runs, so the self-update check finds it current."""
        folder = os.path.join(self.repo, "Fetchwell")
        remove(folder)
        fetchwell = self.tool("src/app/Fetchwell")
        if not os.path.exists(fetchwell):
            return
        os.makedirs(os.path.dirname(self.installed_fetchwell()), exist_ok=True)
        run(["strip", "-o", self.installed_fetchwell(), fetchwell])
        stage = os.path.join(self.work, "updater-stage")
        remove(stage)
        os.makedirs(stage)
        shutil.copy2(self.installed_fetchwell(), os.path.join(stage, "Fetchwell"))
        os.makedirs(folder)
        run(["zip", "-q", "-X", os.path.join(folder, UPDATER_NAME), "Fetchwell"], cwd=stage)
        remove(stage)

    def start_server(self):
        out = open(os.path.join(self.work, "server.out"), "w+")
        self.server = subprocess.Popen(
            [self.tool("tools/repo_server/fetchwell-repo-server"), "--root", self.repo, "--tls-dir",
             os.path.join(self.work, "tls")], stdout=out, stderr=subprocess.STDOUT)
        for _ in range(100):
            out.seek(0)
            for line in out.read().splitlines():
                if line.startswith("listening on "):
                    self.base = line[len("listening on "):].strip()
                    return
            time.sleep(0.1)
        sys.exit("the repository server did not start")

    def stop_server(self):
        if self.server:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait()

    # --- the cases: (prepare, fetchwell command, peer command, check) per side ---

    def env(self, side):
        home = os.path.join(self.run_dir, side + "-home")
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   SSL_CERT_FILE=self.ca, QT_QPA_PLATFORM="offscreen")
        return env

    def package_url(self):
        return self.base + "ApplicationUpdate/" + PACKAGE_FOLDER + "/" + PACKAGE_NAME

    def md5_url(self):
        return self.base + "filemd5.php?FilePath=/ApplicationUpdate/" + PACKAGE_FOLDER + "/" + PACKAGE_NAME

    def case_update(self, side):
        target = os.path.join(self.run_dir, side, "Quarrix")
        backups = target + "-Backup"
        home = os.path.join(self.run_dir, side + "-home")

        def prepare():
            copy_tree(self.ref_old, target)
            remove(backups)
            remove(home)
            os.makedirs(home)
            remove(os.path.join(self.run_dir, "peer-download"))
            settle()
            pretouch(self.package, target)

        if side == "fetchwell":
            command = [self.installed_fetchwell(), "-server=" + self.base, "-prog_path=" + target, "-auto"]
        else:
            scratch = os.path.join(self.run_dir, "peer-download")
            script = """set -e
mkdir -p "$4"
curl -sS --cacert "$1" -o "$4/md5.txt" "$2"
curl -sS --cacert "$1" -o "$4/package.zip" "$3"
echo "$(cat "$4/md5.txt")  $4/package.zip" | md5sum -c --quiet
mkdir -p "$5-Backup"
(cd "$5" && bsdtar --format zip --options zip:compression=store -cf "$5-Backup/backup.zip" .)
sync "$5-Backup/backup.zip"
bsdtar -xf "$4/package.zip" -C "$5"
sync -f "$5"
"""
            command = ["sh", "-c", script, "peer", self.ca, self.md5_url(), self.package_url(), scratch, target]

        def check():
            with open(os.path.join(target, "version.txt")) as f:
                if "2027-01-01" not in f.read():
                    sys.exit("%s: the update did not install the new build" % side)
            zips = os.listdir(backups)
            if len(zips) != 1:
                sys.exit("%s: expected one backup zip, found %s" % (side, zips))
            if side == "fetchwell":
                log = open(os.path.join(home, "state", "Fetchwell", "Fetchwell.log")).read().splitlines()
                if not log or log[-1].split("  ")[-1].strip() != "Done" and not log[-1].endswith("Done"):
                    sys.exit("fetchwell: the log does not end with Done:\n" + "\n".join(log[-15:]))

        return prepare, command, self.env(side), check

    def case_download(self, side):
        local = os.path.join(self.run_dir, side + "-download.zip")

        def prepare():
            remove(local)
            settle()
            pretouch(self.package)

        if side == "fetchwell":
            command = [self.tool("bench/download/fetchwell-download-bench"), self.base, PACKAGE_FOLDER,
                       PACKAGE_NAME, local]
        else:
            command = ["curl", "-sS", "--cacert", self.ca, "-o", local, self.package_url()]

        def check():
            if os.path.getsize(local) != os.path.getsize(self.package):
                sys.exit("%s: the download is incomplete" % side)

        return prepare, command, self.env(side), check

    def case_md5(self, side):
        def prepare():
            pretouch(self.package)

        if side == "fetchwell":
            command = [self.tool("bench/update/fetchwell-md5bench"), self.package]
        else:
            command = ["md5sum", self.package]
        return prepare, command, None, lambda: None

    def case_backup(self, side):
        source = os.path.join(self.run_dir, "installed")
        zip_path = os.path.join(self.run_dir, side + "-backup", "backup.zip")

        def prepare():
            if not os.path.isdir(source):
                copy_tree(self.ref_old, source)
            remove(os.path.dirname(zip_path))
            os.makedirs(os.path.dirname(zip_path))
            settle()
            pretouch(source)

        if side == "fetchwell":
            command = [self.tool("bench/zip/fetchwell-zipbench"), "create", source, zip_path]
        else:
            command = ["sh", "-c",
                       'cd "$1" && bsdtar --format zip --options zip:compression=store -cf "$2" . && sync "$2"',
                       "peer", source, zip_path]

        def check():
            if os.path.getsize(zip_path) < os.path.getsize(self.package):
                sys.exit("%s: the backup is too small" % side)

        return prepare, command, None, check

    def case_extract(self, side, over):
        target = os.path.join(self.run_dir, side + ("-over" if over else "-empty"))

        def prepare():
            if over:
                if not os.path.isdir(target):
                    copy_tree(self.ref_old, target)
            else:
                remove(target)
                os.makedirs(target)
            settle()
            pretouch(self.package)

        if side == "fetchwell":
            command = [self.tool("bench/zip/fetchwell-zipbench"), "extract", self.package, target]
        else:
            command = ["bsdtar", "-xf", self.package, "-C", target]

        def check():
            with open(os.path.join(target, "version.txt")) as f:
                if "2027-01-01" not in f.read():
                    sys.exit("%s: the extraction did not write the new build" % side)

        return prepare, command, None, check

    def case(self, name, side):
        if name == "extract":
            return self.case_extract(side, over=False)
        if name == "over":
            return self.case_extract(side, over=True)
        return getattr(self, "case_" + name)(side)

    # --- measuring ---

    def measure(self, name):
        results = {"fetchwell": [], "peer": []}
        for _ in range(self.args.rounds):
            for side in ("fetchwell", "peer"):
                prepare, command, env, check = self.case(name, side)
                prepare()
                pressure(self.work)
                results[side].append(timed(command, self.work, env=env))
                check()
        return results


def spread(values, form):
    return " / ".join(form % v for v in (min(values), statistics.median(values), max(values)))


def report(name, results):
    fw = results["fetchwell"]
    peer = results["peer"]
    ratios = [a[0] / b[0] for a, b in zip(fw, peer)]
    print("%-9s fetchwell %s s   peer %s s   ratio %s   peak RSS %s MB / %s MB" % (
        name, spread([r[0] for r in fw], "%.2f"), spread([r[0] for r in peer], "%.2f"),
        spread(ratios, "%.2f"), "%.0f" % (max(r[1] for r in fw) / 1024), "%.0f" % (max(r[1] for r in peer) / 1024)),
        flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build", "default"))
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "fw-update-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cases", default=",".join(ALL_CASES))
    parser.add_argument("--seed", type=int, default=20270101)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--megabytes", type=int, default=630)
    parser.add_argument("--no-build", action="store_true", help="use the programs as they are")
    args = parser.parse_args()
    cases = [c for c in args.cases.split(",") if c]
    unknown = set(cases) - set(ALL_CASES)
    if unknown:
        sys.exit("unknown cases: %s (known: %s)" % (", ".join(sorted(unknown)), ", ".join(ALL_CASES)))
    for program in ("curl", "bsdtar", "md5sum", "zip", "/usr/bin/time"):
        if not shutil.which(program):
            sys.exit("%s is needed (bsdtar: Debian's libarchive-tools, /usr/bin/time: time)" % program)

    bench = Bench(args)
    os.makedirs(bench.work, exist_ok=True)
    if not args.no_build:
        bench.build_programs(cases)
    bench.make_inputs()
    bench.publish_updater()
    remove(bench.run_dir)
    os.makedirs(bench.run_dir)
    bench.start_server()
    try:
        load = os.getloadavg()
        print("package %s: %.0f MB, tree %d files; %d interleaved rounds; load average %.1f %.1f %.1f" % (
            PACKAGE_NAME, os.path.getsize(bench.package) / 1e6, args.files, args.rounds, *load), flush=True)
        for name in cases:
            report(name, bench.measure(name))
        print("load average afterwards %.1f %.1f %.1f" % os.getloadavg())
    finally:
        bench.stop_server()
        remove(bench.run_dir)


if __name__ == "__main__":
    main()
