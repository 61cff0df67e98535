// Whether the signed-in user may record on this device: the build records
// and the workspace role allows it.

import { mayCaptureRole } from "../../shared/roles";
import { useAppStore } from "../../shared/store";

/** Whether the signed-in user may record on this device. */
export function useMayRecord(): boolean {
  const capability = useAppStore((state) => state.bootstrap?.capabilities?.localCapture === true);
  const role = useAppStore((state) => state.session?.role);
  return capability && mayCaptureRole(role);
}
