#pragma once
// What the upgrade tests make at run time: a throw-away Ed25519 key pair, detached signatures, tar archives
// with any names and links, and install trees whose bin/kestrow is a small script.

#include <QByteArray>
#include <QString>

#include <vector>

namespace upgradetest {

struct KeyPair {
    QByteArray publicPem;
    QByteArray privatePem;
};
KeyPair MakeKeyPair();
// Writes path + ".sig": the Ed25519 signature of the file's bytes with the private key.
bool Sign(const QString& path, const QByteArray& privatePem);

struct Entry {
    enum Kind { File, Folder, Symlink, Hardlink } kind = File;
    QString name;
    // A file's content or a link's target.
    QByteArray data;
    int mode = 0644;
};
bool MakeTar(const QString& path, const std::vector<Entry>& entries);
// The entries of an install tree whose bin/kestrow prints "Kestrow <version>" for --version and otherwise
// runs `script` (sh).
std::vector<Entry> InstallTree(const QString& version, const QByteArray& script = "exit 0\n");
// Makes the tree on disk at root.
bool MakeTree(const QString& root, const std::vector<Entry>& entries);
// Every file below root with its content, for comparing a tree before and after.
QString TreeListing(const QString& root);

} // namespace upgradetest
