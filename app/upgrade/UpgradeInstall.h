#pragma once
// The installation of a downloaded version on Linux: the archive of an install tree (bin/, libexec/kestrow/,
// share/...) with a detached Ed25519 signature beside it ("NAME.sig"), checked with the project's public key,
// unpacked into a private folder beside the running install and swapped into its place by renames.

#include <QByteArray>
#include <QString>

#include <functional>

namespace upgrade {

// True when sigPath holds an Ed25519 signature of the bytes of path made with the private half of the PEM
// public key given; every other case (no key, unreadable files, wrong length, other key) is false.
bool VerifySignature(const QString& path, const QString& sigPath, const QByteArray& publicKeyPem);

// Unpacks the archive into folder (which exists and is empty). Refuses the whole archive, false with the
// reason in *why, for an absolute name, a ".." component, a link whose target leaves the tree, or an entry
// that is not a file, folder or symbolic link.
bool UnpackArchive(const QString& archive, const QString& folder, QString* why);

// The three digits of a version text "major.minor.patch" (each one digit): "2.0.1" gives "201"; empty when
// the text has no such form.
QString LevelDigits(const QString& version);

// The folder holding bin/kestrow of the running program.
QString RunningInstallRoot();

// What an installation may not do and where it failed.
struct InstallResult {
    bool ok = false;
    // The install folder was not writable: nothing was touched.
    bool notWritable = false;
    QString newProgram;
    QString why;
};

// Installs the signed archive over root: checks the signature, unpacks into a 0700 folder made by mkdtemp
// beside root, runs the new bin/kestrow --version and wants the three digits of `level` back, refuses a root
// holding anything the new tree lacks outside libexec/kestrow and share/kestrow (a shared prefix), then
// exchanges the new tree and root in one step (two renames where the file system has no exchange); the old
// tree comes back when a step fails and is removed only after the swap succeeded. `duringSwap`, when set,
// runs once the new tree holds root's name (between the two renames without an exchange); false from it
// fails the swap (tests use it to stand for a failure at the worst moment).
InstallResult InstallArchive(const QString& archive, const QString& root, const QString& level,
                             const QByteArray& publicKeyPem, const std::function<bool()>& duringSwap = {});

} // namespace upgrade
