#!/usr/bin/python3
# Computes the pairing texts of tests/core/pairing/pairing_payload_test.cpp's known-answer
# case without any of our code: Python's json and hashlib, and the cryptography
# package's AES-GCM (Debian: python3-cryptography). Run: /usr/bin/python3 this file.
import base64
import hashlib
import json

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

vault_id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
vault_key = bytes(range(32))
salt = bytes(range(0xA0, 0xB0))
nonce = bytes(range(0xB0, 0xBC))
pin_digits = b"246810"  # typed as "246-810"

# The settings as written: endpoint with its scheme, region defaulted, bucket,
# access key id and relay setting trimmed, prefix without its slashes.
inner = {
    "v": 2,
    "vaultID": vault_id,
    "vaultKey": base64.b64encode(vault_key).decode(),
    "s3": {
        "endpoint": "https://s3.example.com",
        "region": "us-east-1",
        "bucket": "notes",
        "prefix": "team/a",
        "pathStyle": True,
        "accessKeyId": "AKIDEXAMPLE",
        "secretAccessKey": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
        "softQuotaBytes": 1073741824,
        "notifyUrl": "wss://relay.example.com/v1",
    },
}


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def text(form, document):
    return "quorinnote-sync:v2:" + form + base64.urlsafe_b64encode(document).decode().rstrip("=")


inner_bytes = canonical(inner)
key = hashlib.pbkdf2_hmac("sha256", pin_digits, salt, 200000, 32)
ciphertext = AESGCM(key).encrypt(nonce, inner_bytes, b"quorinnote/pairing/v2/full")
sealed = {
    "v": 2,
    "mode": "full",
    "iter": 200000,
    "salt": base64.b64encode(salt).decode(),
    "nonce": base64.b64encode(nonce).decode(),
    "ciphertext": base64.b64encode(ciphertext).decode(),
}
print(text("full:", inner_bytes))
print(text("sealed:", canonical(sealed)))
