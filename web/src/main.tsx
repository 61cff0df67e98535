import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { DesktopApp } from "./app/DesktopApp";
import "./fonts.css";
import "./styles.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <DesktopApp />
    </StrictMode>,
  );
}
