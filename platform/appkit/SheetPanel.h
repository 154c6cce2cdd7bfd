#pragma once
// A dialog that ends with the tag of the button that was pressed. Buttons carry their tag in the dynamic
// property "tag" (set in the .ui file or in code); Escape presses the panel's cancel button, if it has one,
// instead of ending with QDialog::Rejected, because 0 is no code any caller understands.

#include <QDialog>
#include <functional>

class QAbstractButton;

class SheetPanel : public QDialog {
public:
    explicit SheetPanel(QWidget* parent = nullptr);

    // The tag of a button or check box; 0 when it has none.
    static int Tag(const QObject* button);
    static void SetTag(QObject* button, int tag);

    // Routes every tagged push button below the panel to the handler (default: end with the button's tag).
    // Call again after adding buttons.
    void ConnectTaggedButtons();
    void SetButtonHandler(std::function<void(QAbstractButton*)> handler) {
        buttonHandler = std::move(handler);
    }

    // The button Escape presses; none by default.
    void SetCancelButton(QAbstractButton* button) { cancelButton = button; }

    // The first enabled, not hidden button or check box with this tag; nullptr when there is none.
    QAbstractButton* EnabledButtonWithTag(int tag) const;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void(QAbstractButton*)> buttonHandler;
    QAbstractButton* cancelButton = nullptr;
};
