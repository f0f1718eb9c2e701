  // ---- dates ----


  function makeDateFormatter(options) {
    try {
      return new Intl.DateTimeFormat(dates.localeTag, options);
    } catch {
      const withoutCalendar = Object.assign({}, options);
      delete withoutCalendar.calendar;
      try {
        return new Intl.DateTimeFormat(dates.localeTag, withoutCalendar);
      } catch {
        return new Intl.DateTimeFormat(undefined, withoutCalendar);
      }
    }
  }

  function setUpDates() {
    let config = window.notebookDateLocale;
    if (config === null || typeof config !== "object") {
      const locale = typeof window.notebookLocale === "string" ? window.notebookLocale.split("@")[0] : "";
      config = { locale: locale };
    }
    dates.localeTag = typeof config.locale === "string" && config.locale !== "" ? config.locale : undefined;
    const calendar = typeof config.calendar === "string" && config.calendar !== "" ? { calendar: config.calendar } : {};
    const hour = typeof config.hourCycle === "string" && config.hourCycle !== "" ? { hourCycle: config.hourCycle } : {};
    dates.formatters = {
      date: makeDateFormatter(Object.assign({ dateStyle: "medium" }, calendar)),
      time: makeDateFormatter(Object.assign({ timeStyle: "medium" }, calendar, hour)),
      dateTime: makeDateFormatter(Object.assign({ dateStyle: "medium", timeStyle: "medium" }, calendar, hour)),
      pattern: null,
    };
    const pattern = config.mediumDatePattern;
    if (typeof pattern === "string" && DATE_PATTERN.test(pattern)) {
      const part = (options) => makeDateFormatter(Object.assign(options, calendar));
      dates.formatters.pattern = {
        text: pattern,
        year: part({ year: "numeric" }),
        year2: part({ year: "2-digit" }),
        month: part({ month: "numeric" }),
        month2: part({ month: "2-digit" }),
        monthShort: part({ month: "short" }),
        monthLong: part({ month: "long" }),
        day: part({ day: "numeric" }),
        day2: part({ day: "2-digit" }),
      };
    }
    try {
      dates.collator = new Intl.Collator(dates.localeTag, { sensitivity: "base", numeric: true });
    } catch {
      dates.collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
    }
  }

  function validDate(value) {
    if (value === undefined || value === null) return undefined;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? undefined : date;
  }

  function datePart(formatter, date, type) {
    const found = formatter.formatToParts(date).find((part) => part.type === type);
    return found ? found.value : "";
  }

  function formatPatternDate(date) {
    const p = dates.formatters.pattern;
    return p.text.replace(DATE_TOKEN, (token) => {
      const letter = token[0];
      if (letter === "'") return token.length === 2 ? "'" : token.slice(1, -1).replace(/''/g, "'");
      if (letter === "y") return datePart(token.length === 2 ? p.year2 : p.year, date, "year");
      if (letter === "d") return datePart(token.length === 1 ? p.day : p.day2, date, "day");
      const formatter = token.length === 1 ? p.month : token.length === 2 ? p.month2
        : token.length === 3 ? p.monthShort : p.monthLong;
      return datePart(formatter, date, "month");
    });
  }

  function formatDate(value) {
    const date = validDate(value);
    if (!date) return "";
    return dates.formatters.pattern ? formatPatternDate(date) : dates.formatters.date.format(date);
  }

  function formatDateTime(value) {
    const date = validDate(value);
    if (!date) return "Unknown";
    return dates.formatters.pattern ? formatPatternDate(date) + ", " + dates.formatters.time.format(date)
      : dates.formatters.dateTime.format(date);
  }

  function displayTitle(note) {
    const title = typeof note.title === "string" ? note.title.trim() : "";
    return title !== "" ? title : formatDateTime(note.created);
  }

  // Minutes and seconds, or hours, minutes and seconds from one hour on.
  function formatDuration(milliseconds) {
    const total = Math.max(0, Math.round(Number(milliseconds) / 1000));
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const seconds = String(total % 60).padStart(2, "0");
    return hours > 0 ? hours + ":" + String(minutes).padStart(2, "0") + ":" + seconds : minutes + ":" + seconds;
  }

  // Controls that stay hidden whatever the editing state says: those the
  // window cannot use (no video bridge, no camera), and in launch-draft mode
  // those of the notebook.
  const keptHidden = new Set();
  function setShown(element, shown) {
    if (element) element.hidden = !shown || keptHidden.has(element);
  }

  function post(name, message) {
    const target = page.channel[name];
    if (target && typeof target.postMessage === "function") target.postMessage(message);
  }
