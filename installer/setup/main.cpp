#include "installer/setup/VelmoraSetup.h"
#include "updater/shared/InstallLayout.h"

int main()
{
    const std::optional<VelmoraSetup::Options> options = VelmoraSetup::FromProcessEnvironment();
    return options ? VelmoraSetup::Run(*options) : install::kInstallFailure;
}
