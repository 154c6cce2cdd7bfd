#include "platform/discrecording/DiscLayout.h"

#include <libisofs/libisofs.h>

#include <QFile>

bool DRInitLayoutLibrary(QStringList* messages) {
    const int result = iso_init();
    if (result < 0) {
        messages->append(QString::fromUtf8(iso_error_to_msg(result)));
        return false;
    }
    iso_set_msgs_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                            const_cast<char*>("kestrow"));
    return true;
}

void DRTakeLayoutMessages(QStringList* messages) {
    int code = 0, imageId = 0;
    char text[4096] = {};
    char severity[80] = {};
    while (iso_obtain_msgs(const_cast<char*>("SORRY"), &code, &imageId, text, severity) == 1)
        messages->append(QString::fromLocal8Bit(text));
}

// The disc layout as an image source for libburn; nullptr with the reason in messages.
void* DRMakeImageSource(const DRTrack& track, QStringList* messages) {
    IsoImage* image = nullptr;
    const QByteArray name = track.root.baseName.toUtf8();
    if (iso_image_new(name.constData(), &image) < 0) {
        DRTakeLayoutMessages(messages);
        return nullptr;
    }
    iso_image_set_volume_id(image, name.constData());
    IsoDir* root = iso_image_get_root(image);
    int result = 0;
    for (const DRItem& item : track.root.children) {
        const QByteArray path = QFile::encodeName(item.path);
        // A folder is added as itself first, so that it keeps its own date, owner and permissions on the
        // disc like the folders inside it, and then filled.
        IsoNode* node = nullptr;
        result = iso_tree_add_node(image, root, path.constData(), &node);
        if (result >= 0 && item.folder && iso_node_get_type(node) == LIBISO_DIR)
            result = iso_tree_add_dir_rec(image, reinterpret_cast<IsoDir*>(node), path.constData());
        if (result < 0) {
            messages->append(
                QStringLiteral("%1: %2").arg(item.path, QString::fromUtf8(iso_error_to_msg(result))));
            break;
        }
    }
    struct burn_source* source = nullptr;
    IsoWriteOpts* options = nullptr;
    // ISO 9660 with Rock Ridge is always written (libisofs makes no disc without it, and has no UDF); the
    // other trees follow the mask.
    if (result >= 0 && iso_write_opts_new(&options, 1) >= 0) {
        const uint32_t mask = track.root.explicitFilesystemMask;
        iso_write_opts_set_iso_level(options, 3);
        iso_write_opts_set_joliet(options, (mask & kDRFilesystemJoliet) != 0);
        iso_write_opts_set_hfsplus(options, (mask & kDRFilesystemHFSPlus) != 0);
        if (iso_image_create_burn_source(image, options, &source) < 0)
            source = nullptr;
    }
    if (options != nullptr)
        iso_write_opts_free(options);
    iso_image_unref(image);
    if (source == nullptr)
        DRTakeLayoutMessages(messages);
    return source;
}
