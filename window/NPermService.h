#pragma once
// The permission editor: nine check boxes (read, write, execute of owner, group and others) tied to an octal
// field, so that a mode can be edited either way. For several items at once a box can be mixed: the bit is
// set in some of them only, and stays as each item has it.
//
// NPermView is the editor's widget group (boxes, icons and field), which a window embeds where its
// permissions go; NPermService works on those controls without owning them.

#include <QObject>
#include <QWidget>

#include <array>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;

// The nine boxes by tag: 0 owner read, 1 owner write, 2 owner execute, 3 group read ... 8 others execute.
using PermCells = std::array<QCheckBox*, 9>;
// Three icon cells: read, write, execute across; owner, group, others down.
using PermIcons = std::array<QLabel*, 3>;

class NPermView : public QWidget {
    Q_OBJECT
public:
    explicit NPermView(QWidget* parent = nullptr);

    PermCells iMatrix{};
    PermIcons iHorizIcons{};
    PermIcons iVertIcons{};
    QLineEdit* iChmod = nullptr;

signals:
    // The user clicked the box of that tag (its state has changed already).
    void CellClicked(int tag);
};

class NPermService : public QObject {
public:
    // The bit of each tag.
    static constexpr std::array<uint16_t, 9> kBits = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
    static constexpr uint16_t kPermBits = 0777;
    // The clear mask that clears nothing.
    static constexpr uint16_t kClearNothing = 0xFFFF;

    NPermService() = default;

    // Keeps the controls, takes the field's edits and sets the six icons. Reversed, a checked box means the
    // bit is clear (for editing masks).
    void Init(const PermCells& matrix, QLineEdit* textF, const PermIcons& hi, const PermIcons& vi,
              bool reverse);
    void Init(NPermView* view, bool reverse) {
        Init(view->iMatrix, view->iChmod, view->iHorizIcons, view->iVertIcons, reverse);
    }

    // The boxes to the field ("%03o"); mixed boxes add nothing.
    void ConvertButtonsToPermCode();
    // One mode to the boxes (two-state) and, with chmod, to the field; answers the mode's low nine bits.
    uint16_t ConvertPermCodeToButtons(uint16_t mode, bool chmod);
    // Several items: bits set in every item (set) are on, bits set in some of them (some) mixed, the others
    // off (the other way round when reversed); with chmod the field shows set.
    void ConvertPermCodeToButtons(uint16_t set, uint16_t some, bool chmod);
    // The masks of the boxes: an item's new mode is (mode | set) & clear. An on box adds its bit to set, an
    // off box takes it out of clear (the other way round when reversed), a mixed box changes neither.
    void GetPermValueSet(uint16_t* set, uint16_t* clear) const;
    // The field's value as octal. The field turns red unless its text is an octal mode from 0 to 0777 (at
    // most four digits) and nothing else; *valid says which. A red field's value is only for showing the
    // boxes of what was typed (the digits before anything else, masked to nine bits) and must never be
    // applied.
    uint16_t GetPermValue(bool* valid = nullptr);
    // The user typed in the field: the boxes follow at once.
    void controlTextDidChange();

private:
    void SetFieldRed(bool red);

    PermCells iMatrix{};
    PermIcons iHorizIcons{};
    PermIcons iVertIcons{};
    QLineEdit* iChmod = nullptr;
    bool iReverse = false;
};
