// The detached signature of an update manifest: RSA over the SHA-256 digest of the manifest's
// exact bytes (what `openssl dgst -sha256 -sign` writes), checked with the deployment's
// public key before anything the manifest names is run.
#pragma once

#include <QByteArray>

namespace Pelto {

// The deployment's public key for update manifests (PEM), from ":/sec/update-public.key".
QByteArray updatePublicKey();

// True only when `signature` is a valid signature of `data` by the key's private half; false
// for an empty signature, an unreadable key or any mismatch.
bool verifyUpdateSignature(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKeyPem);

}
