  // ---- the wordmark: "QuorinNote" as a five-column dot matrix ----

  const GLYPHS = [
    [14, 17, 17, 17, 21, 18, 13], // Q
    [0, 0, 17, 17, 17, 19, 13], // u
    [0, 0, 14, 17, 17, 17, 14], // o
    [0, 0, 22, 25, 16, 16, 16], // r
    [4, 0, 12, 4, 4, 4, 14], // i
    [0, 0, 22, 25, 17, 17, 17], // n
    [17, 25, 21, 19, 17, 17, 17], // N
    [0, 0, 14, 17, 17, 17, 14], // o
    [8, 8, 28, 8, 8, 9, 6], // t
    [0, 0, 14, 17, 31, 16, 14], // e
  ];

  function drawWordmark(canvas) {
    const context = canvas && canvas.getContext ? canvas.getContext("2d") : null;
    if (!context) return;
    const pitch = canvas.width / 59;
    context.fillStyle = getComputedStyle(canvas).color;
    GLYPHS.forEach((rows, letter) => {
      rows.forEach((bits, row) => {
        for (let column = 0; column < 5; column += 1) {
          if (!(bits & (16 >> column))) continue;
          context.beginPath();
          context.arc((letter * 6 + column + 0.5) * pitch, (row + 0.5) * pitch, 0.36 * pitch, 0, Math.PI * 2);
          context.fill();
        }
      });
    });
  }
