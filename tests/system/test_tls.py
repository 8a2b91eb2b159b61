"""What HTTPS offers a client, as an auditor's scanner sees it."""

import socket
import ssl
import subprocess

import pytest

from harness import PATIENCE


@pytest.fixture
def secure(installation):
    """A server on HTTPS with an RSA certificate, with which every key exchange could be offered."""
    installation.use_https()
    key, certificate = (installation.settings[f"openSSL.server.{name}"] for name in ("privateKeyFile", "certificateFile"))
    subprocess.run(["openssl", "req", "-x509", "-nodes", "-newkey", "rsa:2048", "-subj", "/CN=virelo",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)
    installation.tls = ssl.create_default_context(cafile=certificate)
    return installation.start()


def handshake(server, ciphers, version=ssl.TLSVersion.TLSv1_2):
    """The cipher and version agreed when the client offers these TLS 1.2 ciphers in this order; None if refused.

    A cipher that this machine's TLS library cannot offer is one that the server could not have accepted either."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
    context.minimum_version, context.maximum_version = min(version, ssl.TLSVersion.TLSv1_2), version
    try:
        context.set_ciphers(ciphers + ":@SECLEVEL=0")
        with socket.create_connection(("127.0.0.1", server.port), PATIENCE) as raw:
            with context.wrap_socket(raw) as tls:
                return tls.cipher()[0], tls.version()
    except (ssl.SSLError, ConnectionError):
        return None


def test_tls_1_2_offers_only_forward_secret_key_exchange_with_authenticated_encryption(secure):
    for refused in ["AES128-GCM-SHA256", "AES256-SHA", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384",
                    "DHE-RSA-AES128-GCM-SHA256"]:
        assert handshake(secure, refused) is None, refused
    for taken in ["ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"]:
        assert handshake(secure, taken) == (taken, "TLSv1.2")
    assert handshake(secure, "ALL", ssl.TLSVersion.TLSv1_1) is None


def test_the_servers_order_of_ciphers_wins_and_tls_1_3_is_offered(secure):
    offered = "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:AES256-SHA"
    assert handshake(secure, offered) == ("ECDHE-RSA-AES128-GCM-SHA256", "TLSv1.2")
    assert handshake(secure, "ALL", ssl.TLSVersion.TLSv1_3)[1] == "TLSv1.3"
    assert secure.get("page") == {"page": []}
