// The switch between the "Now" and "Upcoming" tabs of Activity, with the
// count of ongoing meetings.

import { formatNumber, translate } from "../../i18n/translate";
import type { ActivityTab } from "./activityState";

interface ActivityTabsProps {
  tab: ActivityTab;
  ongoing: number;
  onTab(tab: ActivityTab): void;
}

export function ActivityTabs({ tab, ongoing, onTab }: ActivityTabsProps) {
  return (
    <div className="activity-toolbar">
      <div className="segmented" role="group" aria-label={translate("Activity view")}>
        <button type="button" aria-pressed={tab === "now"} onClick={() => onTab("now")}>
          {translate("Now")}
          {ongoing > 0 && <span className="segment-count">{formatNumber(ongoing)}</span>}
        </button>
        <button type="button" aria-pressed={tab === "upcoming"} onClick={() => onTab("upcoming")}>
          {translate("Upcoming")}
        </button>
      </div>
    </div>
  );
}
