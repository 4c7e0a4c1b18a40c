#pragma once
// What the photo selection and the create-product dialog need to know about
// the product about to be made (named by the application variables
// "product_classification", "productcode" and "predefprodid") before any
// designer view exists; and the agenda's calendar plan it shares with the
// agenda view.

#include "ordering/productordercheck.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace fw {

class CContentFileSink;
class CProdDef;
class CProdDefPredefProd;
class CProdDefType;

struct NewProductSpreadPlanEntry {
    int32_t predefSpreadId = 0;   // 0 or less: spreadId names the definition
    int32_t spreadId = 0;
    int32_t templateLeft = 0;
    int32_t templateRight = 0;
    int32_t cover = 0;
    int32_t otherPage = 0;
    int32_t framesLeft = 0;
    int32_t framesRight = 0;
};
using NewProductSpreadPlan = std::deque<NewProductSpreadPlanEntry>;

// Reserved predefined spread ids of agendas.
inline constexpr int kAgendaWeeklyPart = 100000001;
inline constexpr int kAgendaYear1 = 100000002;
inline constexpr int kAgendaYear2 = 100000003;

void SetAutoFillNewProduct(int autoFill);
bool HasNewProduct();
bool IsNewProductKindFree();
int ListSpreadsOfNewProduct(NewProductSpreadPlan& plan);
int CountPhotoFramesOfNewProduct(int cover);
// The places the photo selection keeps for the cover's pictures. A card's
// front is its only picture side, no cover the customer picks photos for:
// it takes the first photos chosen, so a card has none.
int CountCoverSlotsOfNewProduct();
int CountFilledSpreadPagesOfNewProduct();
// The same without the cover's pages: the pages the cart shows and the lab
// prices.
int CountOrderPagesOfNewProduct();
// An album about to be made: its pages as the designer numbers them and the
// cart lists them (the cover's aside), and the least number of pages its type
// is made and charged as. False, both 0, when the product is no album.
bool CountPagesOfNewAlbum(int& pages, int& least);
int CountSpreadsOfNewProduct();
int CountExtraPhotoFramesOfNewProduct();
// The photos the product about to be made takes, counted as its designer
// will count them (CProductBaseView::WantedPhotos).
PhotoRange WantedPhotosOfNewProduct();
// Frames that the inner spreads an album may still add would bring.
int CountExtraPhotoFrames(const CProdDefType& type, const CProdDefPredefProd& predef, int pagesSoFar,
                          int startIndex);
// Moves the content files of the product about to be made to the front of
// the download queue.
void QueueNewProductContent();

// The one list of a product's content files: symbols, effects and the
// product type's files (for agendas only the theme's backgrounds).
void QueueProductContentFiles(CContentFileSink& sink, const CProdDefType& type, int classification, int theme);

// ---- The agenda's calendar ----

// "Today" of the agenda views and plans; replaceable for tests. The
// default reads the system clock's civil date (UTC).
struct AgendaToday {
    int year = 0;
    int month = 0;
};
void SetAgendaClock(std::function<AgendaToday()> clock);
AgendaToday GetAgendaToday();

// The five date definitions of one theme (0 when missing; the last match wins).
struct AgendaDateDefs {
    int week = 0, monthWeek1 = 0, monthWeek2 = 0, year1 = 0, year2 = 0;
};
AgendaDateDefs FindAgendaDateDefs(const CProdDefType& type, int theme);
// True for a background name of a dated week page: six digits, "-", "1" or "2".
bool IsDatedWeekBackgroundName(const std::string& name);
// 0 with the earliest start month, -1 when no dated background exists.
int GetEarliestAgendaMonth(const CProdDef& catalogue, const CProdDefType& type, int& year, int& month);
// The month key of the latest start, empty without dated backgrounds.
std::string GetLatestAgendaStart(const CProdDef& catalogue, const CProdDefType& type);
// Candidate start months (month keys) from the earliest month to the latest
// start; at most 1000.
std::deque<std::string> ListAgendaStartMonths(const CProdDef& catalogue, const CProdDefType& type);
// The default start month of a new product, and the candidate chosen for it.
std::string DefaultAgendaStart(const CProdDefType& type, int storedYear = 0, int storedMonth = 0);
int ChooseAgendaStart(const std::deque<std::string>& candidates, const std::string& wanted);
// The theme of a new agenda: the predefined product's, else the first by position.
int AgendaTheme(const CProdDef& catalogue, const CProdDefPredefProd& predef);
int BuildAgendaSpreadPlan(const CProdDef& catalogue, const CProdDefType& type, const CProdDefPredefProd& predef,
                          NewProductSpreadPlan& plan);

} // namespace fw
