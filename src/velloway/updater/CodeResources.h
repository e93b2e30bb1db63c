#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The seal of a release folder: the file "CodeResources" at its top lists the SHA-256 of every
// other file by its path inside the folder, and is signed by the release key. Its first line
// is the Base64 signature of the rest; each further line is "<hex digest>  <path>", sorted by
// path.
namespace velloway::CodeResources {

inline const QString fileName = QStringLiteral("CodeResources");

// The listing of `folder` as it is now; none when the folder holds anything other than
// folders and regular files (a symlink, a device) or a file cannot be read.
std::optional<QByteArray> listing(const QString& folder);
// Seals `folder` with the 64-byte secret key; false with `error` set when it can't.
bool write(const QString& folder, const QByteArray& secretKey, QString& error);
// What is wrong with `folder` against its seal and `publicKey`: a missing or unsigned seal, a
// file not listed, missing or changed; none when the folder holds exactly the files its seal
// lists, each with the listed digest.
std::optional<QString> problemWith(const QString& folder, const QByteArray& publicKey);

} // namespace velloway::CodeResources
