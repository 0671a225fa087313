/*
 * Adds the caller's folders to a file dialog's sidebar and gives their entries the caller's names.
 * nameSidebarPlaces matches each model row's URL to a local path and sets the caller's name there.
 * A dataChanged handler renames them again, sharing a flag so its own setData calls do not
 * re-enter it.
 */
#include "sidebarplaces.h"

#include <QAbstractItemModel>
#include <QFileDialog>
#include <QListView>
#include <QUrl>

#include <memory>

namespace {
// Where the sidebar's model keeps each place's URL.
constexpr int urlRole = Qt::UserRole + 1;

void nameSidebarPlaces(QAbstractItemModel *model, const QMap<QString, QString> &names)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QString place = index.data(urlRole).toUrl().toLocalFile();
        const auto name = names.constFind(place);
        // Comparing first means an entry already named right is not set again, so it raises no
        // further dataChanged.
        if (name != names.constEnd() && index.data(Qt::DisplayRole).toString() != *name)
            model->setData(index, *name, Qt::DisplayRole);
    }
}
} // namespace

void addSidebarPlaces(QFileDialog *dialog, const QMap<QString, QString> &names)
{
    if (names.isEmpty())
        return;
    QList<QUrl> places = dialog->sidebarUrls();
    // Each key is added at most once, after the dialog's own places; one already listed keeps its
    // position.
    for (auto place = names.cbegin(); place != names.cend(); ++place)
        if (!places.contains(QUrl::fromLocalFile(place.key())))
            places << QUrl::fromLocalFile(place.key());
    dialog->setSidebarUrls(places);
    auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
    // Without the "sidebar" list view the places are still added, under the dialog's names.
    if (!sidebar || !sidebar->model())
        return;
    QAbstractItemModel *model = sidebar->model();
    nameSidebarPlaces(model, names);
    // Naming a place changes the model too: the guard keeps that from coming back here.
    auto naming = std::make_shared<bool>(false);
    QObject::connect(model, &QAbstractItemModel::dataChanged, dialog, [model, names, naming] {
        if (*naming)
            return;
        *naming = true;
        nameSidebarPlaces(model, names);
        *naming = false;
    });
}
