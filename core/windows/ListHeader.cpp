/*
 * Makes titles elide at their end and widens each visible section narrower than its size hint,
 * leaving wider ones alone; null is ignored.
 */
#include "core/windows/ListHeader.h"

#include <QHeaderView>

void ListHeader::FitTitles(QHeaderView* header)
{
    if (!header)
        return;
    header->setTextElideMode(Qt::ElideRight);
    for (int section = 0; section < header->count(); ++section) {
        const int title = header->sectionSizeHint(section);
        if (!header->isSectionHidden(section) && header->sectionSize(section) < title)
            header->resizeSection(section, title);
    }
}
