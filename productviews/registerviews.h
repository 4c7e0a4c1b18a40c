#pragma once
// Makes the album, agenda and card designers known to the main frame's view
// registry, where the pages' commands find views by class name.

namespace fw {

void RegisterProductViews();

} // namespace fw
