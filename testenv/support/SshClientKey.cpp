/*
 * Make runs ssh-keygen for an unencrypted ed25519 pair called "key" in the folder and creates an
 * empty known_hosts. PublicKey, SshOptions and Trust only read or rewrite those paths, so Make
 * must run first.
 */
#include "testenv/support/SshClientKey.h"

#include "testenv/support/ChildProcess.h"
#include "testenv/support/TestFiles.h"

#include <chrono>
#include <fstream>

namespace testenv {

bool SshClientKey::Make(const std::string& folder) {
    key_ = folder + "/key";
    knownHosts_ = folder + "/known_hosts";
    ChildProcess keygen;
    int status = -1;
    // -N "" gives the key no passphrase, so ssh never asks for one; keygen counts as failed unless
    // it exits 0 within 20 seconds.
    if (!keygen.Start({.argv = {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kestrow-test",
                                "-f", key_}}) ||
        !keygen.WaitUntil(Clock::now() + std::chrono::seconds(20), &status) || status != 0)
        return false;
    // Opening and closing an ofstream creates the file, or empties it if it already exists.
    std::ofstream(knownHosts_).close();
    return true;
}

std::string SshClientKey::PublicKey() const {
    return ReadAll(key_ + ".pub");
}

std::vector<std::string> SshClientKey::SshOptions() const {
    return {"-F/dev/null",
            "-oUserKnownHostsFile=" + knownHosts_,
            "-oGlobalKnownHostsFile=/dev/null",
            "-oUpdateHostKeys=no",
            "-i" + key_,
            "-oIdentitiesOnly=yes"};
}

void SshClientKey::Trust(int port, const std::string& hostPublicKey) const {
    std::ofstream(knownHosts_) << "[127.0.0.1]:" << port << " " << hostPublicKey;
}

} // namespace testenv
