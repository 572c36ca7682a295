// SPDX-License-Identifier: MIT
#include "ui/qt/entry_escape.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

namespace klyxqt {

namespace {

// Filters the entry's key events; parented to the entry, so Qt deletes it with the entry.
class EscapeCancels final : public QObject {
public:
    EscapeCancels(QWidget* entry, QLineEdit* edit, std::function<void()> restore)
        : QObject(entry), edit_(edit), restore_(std::move(restore)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Qt sends ShortcutOverride before KeyPress; accepting it stops the window's Escape
        // shortcut from firing, so the key press arrives here.
        const bool override = e->type() == QEvent::ShortcutOverride;
        if (!override && e->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier ||
            !edit_->isModified())
            return false;
        // Taken before the window's Escape shortcut sees it; the key press follows.
        e->accept();
        // On the override pass the key is only claimed; the restore runs once, on the key press.
        if (override) return true;
        restore_();
        // With the entry unmodified, a second Escape falls through to the window.
        edit_->setModified(false);
        return true;
    }

private:
    QLineEdit* edit_;
    std::function<void()> restore_;
};

}  // namespace

void cancelEntryOnEscape(QWidget* entry, QLineEdit* edit, std::function<void()> restore) {
    entry->installEventFilter(new EscapeCancels(entry, edit, std::move(restore)));
}

}  // namespace klyxqt
