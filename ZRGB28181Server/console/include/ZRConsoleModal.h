// Modal dialogs and message boxes of the console go through these two calls,
// so that tests can answer them instead of an operator.
#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

// Runs a dialog modally; QDialog::Accepted or QDialog::Rejected.
int ZRRunDialog(QDialog& dialog);
// A message box with the information or the error icon.
void ZRShowMessage(QWidget* parent, const QString& text, bool error);

// Replace how dialogs run and messages show (empty: the operator answers).
using ZRDialogRunner = std::function<int(QDialog&)>;
using ZRMessageShower = std::function<void(const QString& text, bool error)>;
void ZRSetDialogRunner(ZRDialogRunner runner);
void ZRSetMessageShower(ZRMessageShower shower);
