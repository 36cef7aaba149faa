"""The two servers of the benchmark, inside its namespace, behind one test CA
that every client trusts by SSL_CERT_FILE or --cacert (verification stays on):

  repo    fetchwell-repo-server over the repository's files
  nginx   Debian's nginx with deploy/nginx's reference configuration over the
          published folder; only the listening address and port, the
          certificate, the root and the process's own files differ from
          deploy/nginx/fetchwell-site.conf
"""
import os
import shutil
import signal
import subprocess
import sys
import time

REPO_PORT = 8443
NGINX_PORT = 9443


def make_test_ca(folder):
    """A CA (folder/ca.pem) and a certificate for 127.0.0.1 and localhost signed by it."""
    os.makedirs(folder, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca-key.pem")
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server-key.pem")
    if all(os.path.exists(p) for p in (ca, cert, key)):
        return ca, cert, key
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "7", "-subj", "/O=Fetchwell bench/CN=Fetchwell bench CA", "-keyout", ca_key, "-out", ca,
                    "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/O=Fetchwell bench/CN=127.0.0.1", "-keyout", key, "-out", csr], **quiet)
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "7", "-extfile", ext, "-out", cert], **quiet)
    return ca, cert, key


def wait_until_serving(namespace, url, ca, process, log):
    for _ in range(200):
        if process.poll() is not None:
            break
        probe = subprocess.run(namespace.prefix() + ["curl", "-s", "-o", "/dev/null", "--cacert", ca, url],
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return
        time.sleep(0.05)
    with open(log) as f:
        sys.exit("the server at %s did not start:\n%s" % (url, f.read()))


class Server:
    def __init__(self, name, url, process):
        self.name = name
        self.url = url
        self.process = process

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_repo_server(namespace, program, root, tls, work):
    ca, cert, key = tls
    log = os.path.join(work, "repo-server.out")
    with open(log, "w") as out:
        process = subprocess.Popen(namespace.prefix() + [program, "--root", root, "--bind", "127.0.0.1", "--port",
                                                         str(REPO_PORT), "--cert", cert, "--key", key],
                                   stdout=out, stderr=subprocess.STDOUT)
    url = "https://127.0.0.1:%d/" % REPO_PORT
    wait_until_serving(namespace, url + "filelistv2.php?dir=/ApplicationUpdate/", ca, process, log)
    return Server("repo", url, process)


def nginx_conf(prefix, root, deploy, tls):
    _, cert, key = tls
    user = "user nobody nogroup;" if os.geteuid() == 0 else ""
    return """daemon off;
worker_processes auto;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log notice;
{user}
events {{ worker_connections 1024; }}
http {{
    access_log {prefix}/access.log;
    client_body_temp_path {prefix}/tmp/body;
    proxy_temp_path {prefix}/tmp/proxy;
    fastcgi_temp_path {prefix}/tmp/fastcgi;
    uwsgi_temp_path {prefix}/tmp/uwsgi;
    scgi_temp_path {prefix}/tmp/scgi;
    include {deploy}/fetchwell-maps.conf;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {root};
        include {deploy}/fetchwell-repo.conf;
    }}
}}
""".format(prefix=prefix, user=user, deploy=deploy, port=NGINX_PORT, cert=cert, key=key, root=root)


def start_nginx(namespace, root, deploy, tls, work):
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        sys.exit("nginx is needed (scripts/install-deps installs it)")
    prefix = os.path.join(work, "nginx")
    os.makedirs(os.path.join(prefix, "tmp"), exist_ok=True)
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(nginx_conf(prefix, root, deploy, tls))
    log = os.path.join(prefix, "stderr")
    with open(log, "w") as err:
        process = subprocess.Popen(namespace.prefix() + [nginx, "-p", prefix, "-c", conf, "-e", "stderr"],
                                   stdout=subprocess.DEVNULL, stderr=err)
    url = "https://127.0.0.1:%d/" % NGINX_PORT
    wait_until_serving(namespace, url + "filelistv2.php?dir=/ApplicationUpdate/", tls[0], process, log)
    return Server("nginx", url, process)
