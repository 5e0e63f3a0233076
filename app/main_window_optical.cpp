// The optical drive commands of the main window: Make ISO from CDROM and Burn CD with ISO (also
// the whole program when it starts with /cdburner).
#include "app/main_window.h"
#include "app/optical/burn_cd_form.h"
#include "app/optical/make_from_cdrom_form.h"

namespace quarn {

bool TISOMakerForm::IsCdBurnerSwitch(const QStringList& args) {
    if (args.isEmpty()) return false;
    const QString& first = args.first();
    return first.compare(QLatin1String("/cdburner"), Qt::CaseInsensitive) == 0 ||
           first.compare(QLatin1String("--cdburner"), Qt::CaseInsensitive) == 0;
}

void TISOMakerForm::MakeISOfromCDROM1Click() {
    // The image made is not opened afterwards.
    RunMakeFromCdRomCommand(this);
}

void TISOMakerForm::BurnCDwithISO1Click() { RunBurnCdCommand(isVisible() ? this : nullptr); }

}  // namespace quarn
