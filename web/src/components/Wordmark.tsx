/** The product wordmark; the style sheet shows the image that fits the theme. */
export function Wordmark() {
  return (
    <span className="wordmark">
      <img
        className="wordmark-ink"
        src="/lumivare-logo-dark.png"
        width={129}
        height={26}
        alt="Lumivare"
        draggable={false}
      />
      <img
        className="wordmark-white"
        src="/lumivare-logo-light.png"
        width={129}
        height={26}
        alt="Lumivare"
        draggable={false}
      />
    </span>
  );
}
