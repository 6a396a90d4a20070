/*
 * Presents the controller's list array as a flat Qt list model. Each row reads its entry as a map
 * for the name and sync flag, and a check-box edit goes to the controller rather than into the
 * model. A change of the whole array resets the model; a change of one entry repaints only that
 * row's check state.
 */
#include "ListTableModel.h"

#include "CheckBoxValueTransformer.h"
#include "corvaneFrontEndPref.h"
#include "database/DatabaseKeys.h"

namespace corvane {

ListTableModel::ListTableModel(corvaneFrontEndPref& controller, QObject* parent)
    : QAbstractListModel(parent), controller_(controller) {
    connect(&controller_, &corvaneFrontEndPref::listArrayChanged, this, [this] {
        // An empty begin/end pair is enough: rowCount and data read the controller live, so views
        // query every row again.
        beginResetModel();
        endResetModel();
    });
    connect(&controller_, &corvaneFrontEndPref::listEntryChanged, this,
            [this](int row) { emit dataChanged(index(row), index(row), {Qt::CheckStateRole}); });
}

int ListTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(controller_.listArray().size());
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
    // Also turns away an index kept from before the array shrank.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const QVariantMap entry = controller_.listArray().at(index.row()).toMap();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return entry.value(QString::fromUtf8(key::listName.data(), key::listName.size()));
    case Qt::CheckStateRole: {
        // Wrapping the string in a Value lets the transformer's rule decide the tick; a missing
        // key gives an empty string, which is unticked.
        const Value sync(entry.value(QString::fromUtf8(key::syncList.data(), key::syncList.size()))
                             .toString()
                             .toStdString());
        return CheckBoxValueTransformer::transformedValue(&sync) ? Qt::Checked : Qt::Unchecked;
    }
    default:
        return {};
    }
}

bool ListTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    // The row is not repainted here; it changes when the controller emits listEntryChanged.
    controller_.setListSynchronised(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ListTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

} // namespace corvane
