#pragma once
// The user's well-known folders on a freedesktop system. Each answer is an absolute path without a trailing
// "/"; nothing is created except the per-user temporary folder, which must exist to be safe to use.
// MakeUserFolder makes one of them where it is about to be used.

#include <string>

// $XDG_CACHE_HOME, else ~/.cache.
std::string UserCachesFolder();

// $XDG_DATA_HOME, else ~/.local/share.
std::string UserApplicationSupportFolder();

// $XDG_CONFIG_HOME, else ~/.config.
std::string UserConfigFolder();

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads.
std::string UserDownloadsFolder();

// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
std::string UserDesktopFolder();

// XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents.
std::string UserDocumentsFolder();

// A folder only this user can enter: <$TMPDIR or /tmp>/kestrow-<uid>, mode 0700, made when missing. Empty
// when it cannot be made or is not a private folder of ours (another user may have planted it).
std::string UserTemporaryFolder();

// Makes the folder with the mode (less the umask), and any missing folder above it as a desktop makes them;
// true when it is a folder now. Otherwise *reason (when given) says why not, as the system put it.
bool MakeUserFolder(const std::string& path, unsigned mode, std::string* reason = nullptr);

// Opens (made 0600 when missing) a lock file that is a plain file of this user's own with one link; one
// planted by another user, a link or anything else is replaced. -1 when it cannot be had.
int OpenOwnLockFile(const std::string& path);

// $HOME, else the password database's home folder.
std::string UserHomeFolder();

// The value of one key (e.g. "XDG_DOWNLOAD_DIR") of a user-dirs.dirs text, with "$HOME" expanded; empty when
// the key is absent, malformed, or names the home folder itself (which the format uses to mean "disabled").
std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home);
