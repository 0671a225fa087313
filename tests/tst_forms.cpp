// The two forms as built by the generated classes, and the question dialog's answers.
//
// The main form is built on a plain QDialog so these checks do not depend on the wizard's
// controller; the question dialog is checked both as its bare form and as CInfoDialog.

#include "cinfodialog.h"
#include "ui_infoDialog.h"
#include "ui_recoverDialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <vector>

namespace {

// Which dialog a table row is about.
enum class Form
{
    // Recover is the main form's generated layout on a plain QDialog, and InfoUi is the question
    // form's generated layout on a plain QDialog. InfoDialog is CInfoDialog as constructed, which
    // lets the caption rows tell the form's own texts from those the class sets.
    Recover,
    InfoUi,
    InfoDialog
};

// The generated Ui_ struct is a local that dies on return, so later lookups reach the widgets only
// through the dialog's children by object name. The returned unique_ptr deletes the dialog and,
// with it, everything setupUi made.
std::unique_ptr<QDialog> buildForm(Form form)
{
    switch (form) {
    case Form::Recover: {
        auto dialog = std::make_unique<QDialog>();
        Ui_recoverDialog ui;
        ui.setupUi(dialog.get());
        return dialog;
    }
    case Form::InfoUi: {
        auto dialog = std::make_unique<QDialog>();
        Ui_infoDialog ui;
        ui.setupUi(dialog.get());
        return dialog;
    }
    case Form::InfoDialog:
        // The case only breaks, so the CInfoDialog construction below is both its answer and the
        // return that closes the function after the switch.
        break;
    }
    return std::make_unique<CInfoDialog>();
}

// The one object of that name in the dialog (the dialog itself included); fails the test
// when the name is missing or used twice.
QObject *uniqueObject(QDialog *dialog, const QString &name)
{
    // findChildren searches only descendants, so rows that name the top-level object
    // (recoverDialog, infoDialog) are matched here first.
    if (dialog->objectName() == name)
        return dialog;
    const QList<QObject *> found = dialog->findChildren<QObject *>(name);
    // Zero matches and two or more both give nullptr, so callers must QVERIFY the result. A
    // duplicated name then fails instead of silently using whichever child comes first.
    return found.size() == 1 ? found.first() : nullptr;
}

// qobject_cast also gives nullptr for an object of another class, so a single QVERIFY in the
// caller covers a missing name, a duplicate and a wrong type.
template <typename T> T *named(QDialog *dialog, const char *name)
{
    return qobject_cast<T *>(uniqueObject(dialog, QString::fromLatin1(name)));
}

// One widget or layout of a form: its class, the widget that holds it (for a layout: the
// widget it arranges), the layout it sits in and its position there (for a stacked page: its
// page index), and for layouts and the stacked widget the number of items they hold.
struct Node
{
    Form form;
    const char *name;
    const char *className;
    // Empty for the top-level dialog. It is compared with an empty QString when the object has no
    // parent widget.
    const char *parent;
    // Empty when the object sits in no box layout: the dialog itself, a widget's top layout, or a
    // page of the stacked widget.
    const char *layout;
    // -1 where neither a layout position nor a page index applies.
    int index;
    // Checked only for layouts and the stacked widget, and -1 elsewhere. Layout counts include
    // unnamed spacer items, which have no row of their own.
    int items;
};

// Built once and shared by the two tree tests. InfoUi has no rows here; the question form's
// structure is checked only through CInfoDialog.
const std::vector<Node> &formTree()
{
    // Spacers explain the gaps in the indices. verticalLayout_3 holds 3 items, but only indices 0
    // and 1 are listed, because index 2 is a spacer. Likewise, horizontalLayout_8 holds pbHelp at
    // 0, a spacer at 1 and horizontalLayout_7 at 2.
    static const std::vector<Node> nodes = {
        {Form::Recover, "recoverDialog", "QDialog", "", "", -1, -1},
        {Form::Recover, "verticalLayout_4", "QVBoxLayout", "recoverDialog", "", -1, 2},
        {Form::Recover, "stackedWidget", "QStackedWidget", "recoverDialog", "verticalLayout_4", 0,
         3},
        {Form::Recover, "page", "QWidget", "stackedWidget", "", 0, -1},
        {Form::Recover, "verticalLayout_3", "QVBoxLayout", "page", "", -1, 3},
        {Form::Recover, "gbSource", "QGroupBox", "page", "verticalLayout_3", 0, -1},
        {Form::Recover, "verticalLayout_2", "QVBoxLayout", "gbSource", "", -1, 1},
        {Form::Recover, "rbServer", "QRadioButton", "gbSource", "verticalLayout_2", 0, -1},
        {Form::Recover, "gbTarget", "QGroupBox", "page", "verticalLayout_3", 1, -1},
        {Form::Recover, "verticalLayout", "QVBoxLayout", "gbTarget", "", -1, 1},
        {Form::Recover, "horizontalLayout", "QHBoxLayout", "gbTarget", "verticalLayout", 0, 3},
        {Form::Recover, "lbTarget", "QLabel", "gbTarget", "horizontalLayout", 0, -1},
        {Form::Recover, "leTarget", "QLineEdit", "gbTarget", "horizontalLayout", 1, -1},
        {Form::Recover, "pbScan", "QPushButton", "gbTarget", "horizontalLayout", 2, -1},
        {Form::Recover, "page_2", "QWidget", "stackedWidget", "", 1, -1},
        {Form::Recover, "verticalLayout_10", "QVBoxLayout", "page_2", "", -1, 4},
        {Form::Recover, "gbDownOption", "QGroupBox", "page_2", "verticalLayout_10", 0, -1},
        {Form::Recover, "verticalLayout_7", "QVBoxLayout", "gbDownOption", "", -1, 4},
        {Form::Recover, "horizontalLayout_11", "QHBoxLayout", "gbDownOption", "verticalLayout_7", 0,
         2},
        {Form::Recover, "lbPlatform2", "QLabel", "gbDownOption", "horizontalLayout_11", 0, -1},
        {Form::Recover, "cbPlatform", "QComboBox", "gbDownOption", "horizontalLayout_11", 1, -1},
        {Form::Recover, "horizontalLayout_9", "QHBoxLayout", "gbDownOption", "verticalLayout_7", 1,
         2},
        {Form::Recover, "lbSystem2", "QLabel", "gbDownOption", "horizontalLayout_9", 0, -1},
        {Form::Recover, "cbSystem", "QComboBox", "gbDownOption", "horizontalLayout_9", 1, -1},
        {Form::Recover, "horizontalLayout_12", "QHBoxLayout", "gbDownOption", "verticalLayout_7", 2,
         2},
        {Form::Recover, "lbVersion", "QLabel", "gbDownOption", "horizontalLayout_12", 0, -1},
        {Form::Recover, "cbVersion", "QComboBox", "gbDownOption", "horizontalLayout_12", 1, -1},
        {Form::Recover, "horizontalLayout_13", "QHBoxLayout", "gbDownOption", "verticalLayout_7", 3,
         2},
        {Form::Recover, "lbCustomization2", "QLabel", "gbDownOption", "horizontalLayout_13", 0, -1},
        {Form::Recover, "cbCustomization", "QComboBox", "gbDownOption", "horizontalLayout_13", 1,
         -1},
        {Form::Recover, "lbSysInfo", "QLabel", "page_2", "verticalLayout_10", 2, -1},
        {Form::Recover, "teSysInfo", "QTextEdit", "page_2", "verticalLayout_10", 3, -1},
        {Form::Recover, "page_4", "QWidget", "stackedWidget", "", 2, -1},
        {Form::Recover, "verticalLayout_5", "QVBoxLayout", "page_4", "", -1, 4},
        {Form::Recover, "lbProgress", "QLabel", "page_4", "verticalLayout_5", 0, -1},
        {Form::Recover, "pb", "QProgressBar", "page_4", "verticalLayout_5", 1, -1},
        {Form::Recover, "horizontalLayout_6", "QHBoxLayout", "page_4", "verticalLayout_5", 2, 2},
        {Form::Recover, "lbCurrent", "QLabel", "page_4", "horizontalLayout_6", 0, -1},
        {Form::Recover, "lbSpeed", "QLabel", "page_4", "horizontalLayout_6", 1, -1},
        {Form::Recover, "twProgress", "QTreeWidget", "page_4", "verticalLayout_5", 3, -1},
        {Form::Recover, "horizontalLayout_8", "QHBoxLayout", "recoverDialog", "verticalLayout_4", 1,
         3},
        {Form::Recover, "pbHelp", "QPushButton", "recoverDialog", "horizontalLayout_8", 0, -1},
        {Form::Recover, "horizontalLayout_7", "QHBoxLayout", "recoverDialog", "horizontalLayout_8",
         2, 2},
        {Form::Recover, "pbNext", "QPushButton", "recoverDialog", "horizontalLayout_7", 0, -1},
        {Form::Recover, "pbClose", "QPushButton", "recoverDialog", "horizontalLayout_7", 1, -1},

        {Form::InfoDialog, "infoDialog", "CInfoDialog", "", "", -1, -1},
        {Form::InfoDialog, "verticalLayout", "QVBoxLayout", "infoDialog", "", -1, 2},
        {Form::InfoDialog, "label", "QLabel", "infoDialog", "verticalLayout", 0, -1},
        {Form::InfoDialog, "horizontalLayout", "QHBoxLayout", "infoDialog", "verticalLayout", 1, 3},
        {Form::InfoDialog, "pbOk", "QPushButton", "infoDialog", "horizontalLayout", 0, -1},
        {Form::InfoDialog, "pbEscape", "QPushButton", "infoDialog", "horizontalLayout", 1, -1},
        {Form::InfoDialog, "pbClose", "QPushButton", "infoDialog", "horizontalLayout", 2, -1},
    };
    return nodes;
}

// The text a widget shows as its caption.
QString caption(QObject *object)
{
    // The cases do not overlap: a group box is no button, and CInfoDialog falls under QDialog and
    // reports its window title.
    if (auto *group = qobject_cast<QGroupBox *>(object))
        return group->title();
    if (auto *button = qobject_cast<QAbstractButton *>(object))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(object))
        return label->text();
    if (auto *dialog = qobject_cast<QDialog *>(object))
        return dialog->windowTitle();
    // This text matches no expected caption, so a widget class without a handled caption fails the
    // comparison with a readable value.
    return QStringLiteral("<no caption>");
}

} // namespace

// Needed before Form can be a column type in QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Form)

class TestForms : public QObject
{
    Q_OBJECT

private slots:
    // Each slot with a _data companion runs once per row of that table. The names read: what is
    // checked, in which situation, and the expected outcome.
    void formTree_eachNode_sitsAtItsPlace_data();
    void formTree_eachNode_sitsAtItsPlace();
    void formTree_namedObjects_areExactlyTheListedOnes_data();
    void formTree_namedObjects_areExactlyTheListedOnes();
    void recoverForm_spacers_haveFormSizeHintsAndPolicies_data();
    void recoverForm_spacers_haveFormSizeHintsAndPolicies();
    void forms_geometry_matchesForm_data();
    void forms_geometry_matchesForm();
    void forms_captions_showPlaceholdersOrQuestionTexts_data();
    void forms_captions_showPlaceholdersOrQuestionTexts();
    void recoverForm_afterSetup_startsOnFirstPageWithFormValues();
    void recoverForm_anyWidth_keepsHelpLeftAndNextCloseRight_data();
    void recoverForm_anyWidth_keepsHelpLeftAndNextCloseRight();

    void infoDialog_setInfoText_showsTextVerbatim();
    void infoDialog_buttonClick_sendsItsAnswerOnceThenCloses_data();
    void infoDialog_buttonClick_sendsItsAnswerOnceThenCloses();
    void infoDialog_closedWithoutButton_sendsNoAnswer_data();
    void infoDialog_closedWithoutButton_sendsNoAnswer();
};

void TestForms::formTree_eachNode_sitsAtItsPlace_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("items");
    for (const Node &node : formTree()) {
        // Both forms use the names verticalLayout, horizontalLayout and pbClose, so the prefix
        // keeps the row names apart.
        const char *prefix = node.form == Form::Recover ? "recover" : "info";
        QTest::addRow("%s/%s", prefix, node.name)
            << node.form << QString::fromLatin1(node.name) << QString::fromLatin1(node.className)
            << QString::fromLatin1(node.parent) << QString::fromLatin1(node.layout) << node.index
            << node.items;
    }
}

void TestForms::formTree_eachNode_sitsAtItsPlace()
{
    QFETCH(Form, form);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QString, layout);
    QFETCH(int, index);
    QFETCH(int, items);

    // Each row builds a fresh dialog, so nothing from an earlier row can affect this one.
    const std::unique_ptr<QDialog> dialog = buildForm(form);
    QObject *object = uniqueObject(dialog.get(), name);
    QVERIFY2(object, "missing or not unique");
    // metaObject() gives the most-derived class, so a QHBoxLayout where a QVBoxLayout is listed
    // fails, although both are QBoxLayout. The infoDialog row likewise expects CInfoDialog, not
    // QDialog.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);

    auto *widget = qobject_cast<QWidget *>(object);
    auto *asLayout = qobject_cast<QLayout *>(object);
    // Only widgets and layouts are listed in the table, so any other object under the name fails
    // here.
    QVERIFY(widget || asLayout);

    // The widget that holds a widget, or the widget a layout arranges.
    QWidget *holder = widget ? widget->parentWidget() : asLayout->parentWidget();
    // For a sub-layout, QLayout::parentWidget gives the widget of its outermost layout. A widget
    // placed in a layout is parented to that widget too. So pbNext, inside horizontalLayout_7,
    // expects recoverDialog.
    QCOMPARE(holder ? holder->objectName() : QString(), parent);

    // index < count guards the itemAt call. A non-box container fails the cast and the QVERIFY.
    if (!layout.isEmpty()) {
        auto *container = qobject_cast<QBoxLayout *>(uniqueObject(dialog.get(), layout));
        QVERIFY(container);
        QVERIFY(index < container->count());
        QLayoutItem *item = container->itemAt(index);
        // The item must hold this very object: item->widget() for a widget, item->layout() for a
        // sub-layout.
        QVERIFY(widget ? item->widget() == widget : item->layout() == asLayout);
        // Zero stretch and default alignment mean the form gives the item nothing beyond its plain
        // position.
        QCOMPARE(container->stretch(index), 0);
        QCOMPARE(item->alignment(), Qt::Alignment());
    } else if (asLayout) {
        QVERIFY(holder);
        QCOMPARE(holder->layout(), asLayout);
    } else if (auto *stack = qobject_cast<QStackedWidget *>(holder)) {
        QCOMPARE(stack->indexOf(widget), index);
    } else {
        QVERIFY2(!holder, "a dialog of its own must have no parent");
        QVERIFY(widget->isWindow());
    }

    // Layout counts include spacer items, so a spacer added or removed changes the expected
    // number.
    if (asLayout)
        QCOMPARE(asLayout->count(), items);
    else if (auto *stack = qobject_cast<QStackedWidget *>(widget))
        QCOMPARE(stack->count(), items);
}

// Only these two forms have rows in formTree, so InfoUi is not checked here.
void TestForms::formTree_namedObjects_areExactlyTheListedOnes_data()
{
    QTest::addColumn<Form>("form");
    QTest::newRow("recoverDialog") << Form::Recover;
    QTest::newRow("CInfoDialog") << Form::InfoDialog;
}

void TestForms::formTree_namedObjects_areExactlyTheListedOnes()
{
    QFETCH(Form, form);
    const std::unique_ptr<QDialog> dialog = buildForm(form);

    QStringList expected;
    for (const Node &node : formTree()) {
        if (node.form == form)
            expected << QString::fromLatin1(node.name);
    }

    // Qt names the inner parts of composite widgets "qt_..."; everything else named is the form's.
    QStringList actual{dialog->objectName()};
    // findChildren searches recursively by default, so names nested in pages, group boxes and
    // layouts are all collected.
    for (QObject *child : dialog->findChildren<QObject *>()) {
        const QString name = child->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
            actual << name;
    }
    // The lists are compared after sorting rather than as sets. A name used twice appears twice in
    // actual and fails the comparison.
    expected.sort();
    actual.sort();
    QCOMPARE(actual, expected);
}

// Spacers carry no object name, so each row finds one by its layout and position.
void TestForms::recoverForm_spacers_haveFormSizeHintsAndPolicies_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("index");
    QTest::addColumn<QSize>("sizeHint");
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");

    QTest::newRow("first page, below the target box")
        << "verticalLayout_3" << 2 << QSize(68, 286) << QSizePolicy::Minimum
        << QSizePolicy::Expanding;
    QTest::newRow("second page, below the choices")
        << "verticalLayout_10" << 1 << QSize(503, 20) << QSizePolicy::Expanding
        << QSizePolicy::Minimum;
    // The 228-pixel width hint of this spacer is the figure the window-width test relies on.
    QTest::newRow("button row, between Help and Next")
        << "horizontalLayout_8" << 1 << QSize(228, 18) << QSizePolicy::Expanding
        << QSizePolicy::Minimum;
}

void TestForms::recoverForm_spacers_haveFormSizeHintsAndPolicies()
{
    QFETCH(QString, layout);
    QFETCH(int, index);
    QFETCH(QSize, sizeHint);
    QFETCH(QSizePolicy::Policy, horizontal);
    QFETCH(QSizePolicy::Policy, vertical);

    const std::unique_ptr<QDialog> dialog = buildForm(Form::Recover);
    auto *container = qobject_cast<QBoxLayout *>(uniqueObject(dialog.get(), layout));
    QVERIFY(container);
    // spacerItem() is nullptr when the item at that index is a widget or a layout, so the next
    // check also catches a shifted index.
    QSpacerItem *spacer = container->itemAt(index)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), sizeHint);
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), horizontal);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), vertical);
    QCOMPARE(container->stretch(index), 0);
}

void TestForms::forms_geometry_matchesForm_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    // The pages share one size because the stacked widget gives all its pages the same area, each
    // at its origin.
    QTest::newRow("recoverDialog") << Form::Recover << "recoverDialog" << QRect(0, 0, 540, 525);
    QTest::newRow("page") << Form::Recover << "page" << QRect(0, 0, 522, 467);
    QTest::newRow("page_2") << Form::Recover << "page_2" << QRect(0, 0, 522, 467);
    QTest::newRow("page_4") << Form::Recover << "page_4" << QRect(0, 0, 522, 467);
    QTest::newRow("infoDialog") << Form::InfoDialog << "infoDialog" << QRect(0, 0, 358, 129);
}

void TestForms::forms_geometry_matchesForm()
{
    QFETCH(Form, form);
    QFETCH(QString, name);
    QFETCH(QRect, geometry);

    const std::unique_ptr<QDialog> dialog = buildForm(form);
    auto *widget = qobject_cast<QWidget *>(uniqueObject(dialog.get(), name));
    QVERIFY(widget);
    // A top-level window's position is the window system's business; only its size is the form's.
    if (widget->isWindow())
        QCOMPARE(widget->size(), geometry.size());
    else
        QCOMPARE(widget->geometry(), geometry);
}

void TestForms::forms_captions_showPlaceholdersOrQuestionTexts_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // Each row names an object and the caption it must show in that build of the form.
    const struct
    {
        Form form;
        const char *name;
        const char *text;
    } rows[] = {
        {Form::Recover, "recoverDialog", "Dialog"},
        {Form::Recover, "gbSource", "GroupBox"},
        {Form::Recover, "gbTarget", "GroupBox"},
        {Form::Recover, "gbDownOption", "GroupBox"},
        {Form::Recover, "rbServer", "RadioButton"},
        {Form::Recover, "lbTarget", "TextLabel"},
        {Form::Recover, "lbPlatform2", "TextLabel"},
        {Form::Recover, "lbSystem2", "TextLabel"},
        {Form::Recover, "lbVersion", "TextLabel"},
        {Form::Recover, "lbCustomization2", "TextLabel"},
        {Form::Recover, "lbSysInfo", "TextLabel"},
        {Form::Recover, "lbProgress", "TextLabel"},
        {Form::Recover, "lbCurrent", "TextLabel"},
        {Form::Recover, "lbSpeed", "TextLabel"},
        {Form::Recover, "pbScan", "PushButton"},
        {Form::Recover, "pbHelp", "PushButton"},
        {Form::Recover, "pbNext", "PushButton"},
        {Form::Recover, "pbClose", "PushButton"},
        {Form::InfoUi, "infoDialog", "Dialog"},
        {Form::InfoUi, "label", "TextLabel"},
        {Form::InfoUi, "pbOk", "PushButton"},
        {Form::InfoUi, "pbEscape", "PushButton"},
        {Form::InfoUi, "pbClose", "PushButton"},
        // The question dialog replaces the form's captions, except the text it is given later.
        {Form::InfoDialog, "infoDialog", "Question"},
        {Form::InfoDialog, "label", "TextLabel"},
        {Form::InfoDialog, "pbOk", "OverWrite"},
        {Form::InfoDialog, "pbEscape", "Skip"},
        {Form::InfoDialog, "pbClose", "Cancel"},
    };
    for (const auto &row : rows) {
        // Three prefixes are needed, because the question form and CInfoDialog use identical
        // object names.
        const char *prefix = row.form == Form::Recover  ? "recover form"
                             : row.form == Form::InfoUi ? "info form"
                                                        : "CInfoDialog";
        QTest::addRow("%s/%s", prefix, row.name)
            << row.form << QString::fromLatin1(row.name) << QString::fromLatin1(row.text);
    }
}

void TestForms::forms_captions_showPlaceholdersOrQuestionTexts()
{
    QFETCH(Form, form);
    QFETCH(QString, name);
    QFETCH(QString, text);

    // caption() picks the right accessor for the class, so one comparison serves group boxes,
    // buttons, labels and dialogs.
    const std::unique_ptr<QDialog> dialog = buildForm(form);
    QObject *object = uniqueObject(dialog.get(), name);
    QVERIFY(object);
    QCOMPARE(caption(object), text);
}

void TestForms::recoverForm_afterSetup_startsOnFirstPageWithFormValues()
{
    const std::unique_ptr<QDialog> dialog = buildForm(Form::Recover);
    auto *stack = named<QStackedWidget>(dialog.get(), "stackedWidget");
    auto *tree = named<QTreeWidget>(dialog.get(), "twProgress");
    auto *bar = named<QProgressBar>(dialog.get(), "pb");
    auto *info = named<QTextEdit>(dialog.get(), "teSysInfo");
    QVERIFY(stack && tree && bar && info);

    // Page 0 must be the one named page, so a reordered stack fails even when the index matches.
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("page"));
    // The progress bar starts at 24 and the tree has one header column labelled 1, as setupUi
    // leaves them. These tests do not check whether other code resets them.
    QCOMPARE(bar->value(), 24);
    QCOMPARE(tree->columnCount(), 1);
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("1"));
    QCOMPARE(tree->topLevelItemCount(), 0);
    // The selection page makes the description read-only itself; the form leaves it editable.
    QVERIFY(!info->isReadOnly());
}

void TestForms::recoverForm_anyWidth_keepsHelpLeftAndNextCloseRight_data()
{
    QTest::addColumn<int>("width");
    // 540 is the form's own width. 1000 checks that the extra space goes to the spacer and not to
    // the buttons.
    QTest::newRow("form width") << 540;
    QTest::newRow("wide window") << 1000;
}

void TestForms::recoverForm_anyWidth_keepsHelpLeftAndNextCloseRight()
{
    QFETCH(int, width);

    const std::unique_ptr<QDialog> dialog = buildForm(Form::Recover);
    dialog->resize(width, 525);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The window may reach its requested size only after it is shown, so QTRY_COMPARE polls until
    // it does or times out.
    QTRY_COMPARE(dialog->width(), width);

    auto *help = named<QWidget>(dialog.get(), "pbHelp");
    auto *next = named<QWidget>(dialog.get(), "pbNext");
    auto *close = named<QWidget>(dialog.get(), "pbClose");
    QVERIFY(help && next && close);
    // These are the margins of the dialog's top layout, which holds the button row. The row's
    // outer buttons should line up with them.
    const QMargins margins = dialog->layout()->contentsMargins();

    QCOMPARE(help->x(), margins.left());
    // right() is x + width - 1. With width 1000 and a right margin of 11, for instance, Close must
    // end at pixel 988.
    QCOMPARE(close->geometry().right(), width - 1 - margins.right());
    QVERIFY(next->geometry().right() < close->x());
    // The spacer takes up everything the buttons do not need.
    const int gap = next->x() - help->geometry().right();
    // The Help–Next gap must exceed the width minus twice the spacer's 228 hint. That is more than
    // 84 pixels at width 540 and more than 544 at width 1000.
    QVERIFY2(gap > width - 2 * 228, qPrintable(QString::number(gap)));
}

void TestForms::infoDialog_setInfoText_showsTextVerbatim()
{
    CInfoDialog dialog;
    // Non-ASCII text with full-width punctuation, which must come back unchanged.
    const QString question = QStringLiteral("boot.cfg已经存在，需要重新下载吗");
    dialog.setInfoText(question);
    QCOMPARE(dialog.label->text(), question);
}

void TestForms::infoDialog_buttonClick_sendsItsAnswerOnceThenCloses_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    // The answers 0, 1 and 2 are the values returnStatus carries for OverWrite, Skip and Cancel.
    QTest::newRow("OverWrite") << "pbOk" << 0;
    QTest::newRow("Skip") << "pbEscape" << 1;
    QTest::newRow("Cancel") << "pbClose" << 2;
}

void TestForms::infoDialog_buttonClick_sendsItsAnswerOnceThenCloses()
{
    QFETCH(QString, button);
    QFETCH(int, answer);

    CInfoDialog dialog;
    auto *pressed = qobject_cast<QPushButton *>(uniqueObject(&dialog, button));
    QVERIFY(pressed);
    QSignalSpy spy(&dialog, &CInfoDialog::returnStatus);

    // The main dialog handles the answer while the question is still open.
    bool openWhenAnswered = false;
    // A direct connection runs during the emission, so it records whether the dialog was still
    // shown when the answer went out.
    connect(&dialog, &CInfoDialog::returnStatus, &dialog,
            [&] { openWhenAnswered = dialog.isVisible(); });

    // The question runs with exec(), as the main dialog runs it; a button must end that loop.
    bool timedOut = false;
    // A zero timer fires only once exec() has started its loop, so the click reaches a shown
    // dialog. Because it uses pressed as context, the call is dropped if the button is gone.
    QTimer::singleShot(0, pressed, [pressed] { QTest::mouseClick(pressed, Qt::LeftButton); });
    // This guard ends exec() by rejecting, so a button that never closes the dialog fails the test
    // instead of hanging it.
    QTimer::singleShot(5000, &dialog, [&] {
        timedOut = true;
        dialog.reject();
    });
    dialog.exec();

    QVERIFY2(!timedOut, "the button did not end the question");
    // Exactly one signal: a button that emitted and then also closed through a second emitting
    // path would fail here.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), answer);
    QVERIFY(openWhenAnswered);
    QVERIFY(!dialog.isVisible());
}

void TestForms::infoDialog_closedWithoutButton_sendsNoAnswer_data()
{
    QTest::addColumn<bool>("escapeKey");
    QTest::newRow("title-bar close") << false;
    QTest::newRow("Escape key") << true;
}

void TestForms::infoDialog_closedWithoutButton_sendsNoAnswer()
{
    QFETCH(bool, escapeKey);

    CInfoDialog dialog;
    QSignalSpy spy(&dialog, &CInfoDialog::returnStatus);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Escape and a title-bar close both end a QDialog as rejected, without any of the three
    // buttons being clicked.
    if (escapeKey)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // No answer may be sent, so the main dialog cannot mistake a plain close for OverWrite, Skip
    // or Cancel.
    QCOMPARE(spy.count(), 0);
}

// QTEST_MAIN creates a full GUI application, which the tests need because they show windows and
// send mouse and key events.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
