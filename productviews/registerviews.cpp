/*
 * Hands the view registry the static Qt meta-objects of three designer classes, not instances; no
 * designer has to exist yet.
 */
#include "productviews/registerviews.h"

#include "app/mainframe.h"
#include "productviews/agendaview.h"
#include "productviews/albumview.h"
#include "productviews/cardview.h"

namespace fw {

void RegisterProductViews()
{
    RegisterViewClass(&CAlbumViewMorvane::staticMetaObject);
    RegisterViewClass(&CAgendaViewMorvane::staticMetaObject);
    RegisterViewClass(&CCardViewMorvane::staticMetaObject);
}

} // namespace fw
